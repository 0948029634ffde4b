// fake-coreml serve --engine E --model SCRIPT [--tokenizer T]
//
// SCRIPT (JSON) is the model path itself, or for a model folder the file "fake-coreml.json" inside
// it (none there: every default below):
//   "log":      file to which each start ("start", the arguments, "pid=" and the process id, then
//               "HF_HUB_OFFLINE=" and its value) and each request line received are appended, one per line
//   "stderr":   lines written to standard error at the start
//   "first":    the first output line (default {"ready":true}); absent with "exit_at_start"
//   "exit_at_start": end without writing a first line; "hang_at_start": never write one
//   "flood_at_start": N bytes of "x" with no line feed in place of the first line, then nothing more
//   "close_stdin":   after the first line, close standard input, log "stdin closed" and wait to be killed
//   "requests": per request ordinal of this process ("1", "2", …), else per operation ("detect",
//               "transcribe"), else "default", an action:
//       "before": raw lines written first ("{id}" becomes the request's id)
//       "stderr": lines written to standard error
//       "flood": N bytes of "x" written with no line feed, then nothing more
//       "answer": the answer object ("id" added); default: one segment whose text is "bytes N",
//                 N being the size of the request's audio file
//       "silent": never answer; "exit": end without answering; "crash": abort without answering
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

void log_line(const json& script, const std::string& line) {
  if (!script.contains("log")) return;
  std::ofstream(script["log"].get<std::string>(), std::ios::app) << line << "\n";
}

std::string with_id(std::string text, std::uint64_t id) {
  for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}")) {
    text.replace(at, 4, std::to_string(id));
  }
  return text;
}

[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

[[noreturn]] void flood(std::size_t bytes) {
  const std::string chunk(65536, 'x');
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    std::cout.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  std::cout.flush();
  wait_forever();
}

}  // namespace

int main(int argc, char** argv) {
  std::string model;
  std::string start = "start";
  for (int i = 1; i < argc; ++i) {
    start += std::string(" ") + argv[i];
    if (std::string(argv[i]) == "--model" && i + 1 < argc) model = argv[i + 1];
  }
  std::error_code dir_ec;
  const bool folder = std::filesystem::is_directory(model, dir_ec);
  const std::filesystem::path script_path = folder ? std::filesystem::path(model) / "fake-coreml.json" : std::filesystem::path(model);
  std::ifstream in(script_path);
  const json script = folder && !in ? json::object() : json::parse(in, nullptr, false);
  if (script.is_discarded()) {
    std::cout << R"({"error":"bad_script","message":"the script could not be read"})" << std::endl;
    return 1;
  }
  const char* hf = std::getenv("HF_HUB_OFFLINE");
  log_line(script, start + " pid=" + std::to_string(::getpid()) + " HF_HUB_OFFLINE=" + (hf ? hf : "unset"));

  for (const auto& line : script.value("stderr", json::array())) std::cerr << line.get<std::string>() << std::endl;
  if (script.value("exit_at_start", false)) return 3;
  if (script.value("hang_at_start", false)) wait_forever();
  if (script.contains("flood_at_start")) flood(script["flood_at_start"].get<std::size_t>());
  std::cout << script.value("first", std::string(R"({"ready":true})")) << std::endl;
  if (script.value("close_stdin", false)) {
    ::close(0);
    // Tests wait for this line: a request written before the close would sit unread in the pipe.
    log_line(script, "stdin closed");
    wait_forever();
  }

  const json requests = script.value("requests", json::object());
  std::string line;
  for (std::uint64_t n = 1; std::getline(std::cin, line); ++n) {
    log_line(script, line);
    const json request = json::parse(line);
    const auto id = request["id"].get<std::uint64_t>();
    const json by_op = requests.value(request.value("op", std::string()), requests.value("default", json::object()));
    json action = requests.value(std::to_string(n), by_op);
    for (const auto& l : action.value("stderr", json::array())) std::cerr << l.get<std::string>() << std::endl;
    for (const auto& l : action.value("before", json::array())) std::cout << with_id(l.get<std::string>(), id) << std::endl;
    if (action.contains("flood")) flood(action["flood"].get<std::size_t>());
    if (action.value("silent", false)) wait_forever();
    if (action.value("exit", false)) return 0;
    if (action.value("crash", false)) std::abort();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(request["audio"].get<std::string>(), ec);
    const std::string heard = ec ? "no audio" : "bytes " + std::to_string(bytes);
    json answer = action.value("answer", json{{"segments", json::array({{{"start", 0}, {"end", 1}, {"text", heard}}})}});
    answer["id"] = id;
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
