#include "support/standin_coreml/serve.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

namespace standin_coreml {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& j) {
  // Texts from a runtime might not be valid UTF-8; the line must still be JSON.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Failure bad_request(std::string message) { return Failure{"bad_request", std::move(message)}; }

std::expected<std::optional<std::string>, Failure> language_of(const Json& request) {
  auto it = request.find("language");
  if (it == request.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s == "ar" || s == "en") return s;
  }
  return std::unexpected(bad_request("\"language\" must be \"ar\", \"en\" or null"));
}

std::expected<Json, Failure> run(const Json& request, SpeechRuntime& runtime) {
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return std::unexpected(bad_request("a request needs an \"op\""));
  const auto& name = op->get_ref<const std::string&>();
  if (name != "transcribe" && name != "detect") return std::unexpected(bad_request("unknown op \"" + name + "\""));

  auto language = language_of(request);
  if (!language) return std::unexpected(language.error());

  auto audio_path = request.find("audio");
  if (audio_path == request.end() || !audio_path->is_string())
    return std::unexpected(bad_request("a request needs an \"audio\" file"));
  auto samples = read_audio(audio_path->get_ref<const std::string&>());
  if (!samples) return std::unexpected(samples.error());

  Json out = Json::object();
  if (name == "detect") {
    auto probs = runtime.detect(*samples);
    if (!probs) return std::unexpected(probs.error());
    out["probs"] = Json::object();
    for (const auto& [code, p] : *probs) out["probs"][code] = p;
    return out;
  }
  auto transcript = runtime.transcribe(*samples, *language);
  if (!transcript) return std::unexpected(transcript.error());
  out["language"] = transcript->language;
  out["segments"] = Json::array();
  for (const auto& s : transcript->segments) {
    Json seg = {{"start", s.start}, {"end", s.end}, {"text", s.text}};
    if (s.avg_logprob) seg["avgLogprob"] = *s.avg_logprob;
    out["segments"].push_back(std::move(seg));
  }
  return out;
}

}  // namespace

std::optional<Engine> engine_from_name(std::string_view name) {
  if (name == "whisper.cpp") return Engine::whisper_cpp;
  if (name == "whisperkit") return Engine::whisperkit;
  if (name == "fluidaudio") return Engine::fluidaudio;
  return std::nullopt;
}

std::string_view engine_name(Engine engine) {
  switch (engine) {
    case Engine::whisper_cpp: return "whisper.cpp";
    case Engine::whisperkit: return "whisperkit";
    case Engine::fluidaudio: return "fluidaudio";
  }
  return "?";
}

std::expected<ServeArgs, Failure> parse_serve_args(std::span<const std::string_view> args) {
  auto bad = [](std::string message) { return std::unexpected(Failure{"bad_arguments", std::move(message)}); };
  if (args.empty() || args[0] != "serve") return bad("usage: movrel-coreml serve --engine <name> --model <path> [--tokenizer <path>]");
  ServeArgs out;
  bool have_engine = false;
  bool have_model = false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const auto flag = args[i];
    if (i + 1 >= args.size()) return bad(std::string(flag) + " needs a value");
    const auto value = args[i + 1];
    if (flag == "--engine" && !have_engine) {
      auto engine = engine_from_name(value);
      if (!engine) return bad("unknown engine \"" + std::string(value) + "\"");
      out.engine = *engine;
      have_engine = true;
    } else if (flag == "--model" && !have_model) {
      out.model = std::string(value);
      have_model = true;
    } else if (flag == "--tokenizer" && !out.tokenizer) {
      out.tokenizer = std::string(value);
    } else {
      return bad("unexpected argument \"" + std::string(flag) + "\"");
    }
  }
  if (!have_engine || !have_model) return bad("serve needs --engine and --model");
  return out;
}

std::expected<std::vector<float>, Failure> read_audio(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(Failure{"audio_unreadable", path + " is a folder"});
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::unexpected(Failure{"audio_unreadable", "cannot read " + path + ": " + std::strerror(errno)});
  const auto size = static_cast<std::size_t>(file.tellg());
  if (size % sizeof(float) != 0)
    return std::unexpected(
        Failure{"audio_malformed", path + " holds " + std::to_string(size) + " bytes, not whole 32-bit samples"});
  std::vector<float> samples(size / sizeof(float));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(size)))
    return std::unexpected(Failure{"audio_unreadable", "cannot read " + path});
  if constexpr (std::endian::native == std::endian::big) {
    for (auto& s : samples) s = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(s)));
  }
  return samples;
}

std::string failure_line(const Failure& failure, const std::optional<std::uint64_t>& id) {
  Json j = Json::object();
  if (id) j["id"] = *id;
  j["error"] = failure.error;
  j["message"] = failure.message;
  return dump(j);
}

std::string answer(std::string_view request, SpeechRuntime& runtime, std::ostream& diagnostics) {
  const Json parsed = Json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    diagnostics << "request is not a JSON object\n";
    return failure_line(bad_request("a request is one JSON object"));
  }
  // Without a usable id there is nobody to answer; the line still says what went wrong.
  auto id_it = parsed.find("id");
  if (id_it == parsed.end() || !id_it->is_number_unsigned()) {
    diagnostics << "request without a usable id\n";
    return failure_line(bad_request("a request needs a non-negative integer \"id\""));
  }
  const auto id = id_it->get<std::uint64_t>();

  std::expected<Json, Failure> result;
  try {
    result = run(parsed, runtime);
  } catch (const std::exception& e) {
    result = std::unexpected(Failure{"internal", e.what()});
  }
  if (!result) {
    diagnostics << "request " << id << ": " << result.error().error << ": " << result.error().message << "\n";
    return failure_line(result.error(), id);
  }
  Json out = Json::object();
  out["id"] = id;
  for (auto& [key, value] : result->items()) out[key] = std::move(value);
  return dump(out);
}

int serve(const ServeArgs& args, const Loader& load, std::istream& in, std::ostream& out, std::ostream& diagnostics) {
  std::unique_ptr<SpeechRuntime> runtime;
  try {
    auto loaded = load(args);
    if (!loaded) {
      out << failure_line(loaded.error()) << '\n' << std::flush;
      return kExitLoadFailed;
    }
    runtime = std::move(*loaded);
  } catch (const std::exception& e) {
    out << failure_line(Failure{"load_failed", e.what()}) << '\n' << std::flush;
    return kExitLoadFailed;
  }
  diagnostics << "loaded " << args.model << " with " << engine_name(args.engine) << "\n" << std::flush;
  out << R"({"ready":true})" << '\n' << std::flush;

  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    out << answer(line, *runtime, diagnostics) << '\n' << std::flush;
    diagnostics << std::flush;
  }
  return kExitDone;
}

}  // namespace standin_coreml
