// Test tool: writes what the app's own origin answers for every embedded page file (body and
// headers, through the program's own responder), so the browser tests serve exactly that.
//
// The window records go beside them, so the browser tests draw each page at its window's size.
//
//   web-pages-dump <out folder>    → <out>/files/<key>, <out>/responses.json, <out>/windows.json
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shell_config/shell_config.hpp"
#include "web_assets/web_assets.hpp"

namespace fs = std::filesystem;
using namespace movrel_desktop_lib;

namespace {

nlohmann::ordered_json answer(const web_assets::Response& r, const fs::path& out) {
  const auto file = out / "files" / r.key.substr(1);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(r.body.data()), static_cast<std::streamsize>(r.body.size()));
  nlohmann::ordered_json j;
  j["status"] = r.status;
  j["key"] = r.key;
  j["headers"] = r.headers;
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: web-pages-dump <out folder>\n", stderr);
    return 2;
  }
  const fs::path out = argv[1];
  const auto table = web_assets::embedded();
  const auto csp = shell_config::configuration().app.security.csp;
  nlohmann::ordered_json responses;
  for (const auto& a : table.assets()) {
    responses[std::string(a.key)] = answer(web_assets::respond(table, csp, a.key), out);
  }
  nlohmann::ordered_json doc;
  doc["responses"] = responses;
  doc["fallback"] = answer(web_assets::respond(table, csp, "/a/path/outside/the/table"), out);
  std::ofstream(out / "responses.json") << doc.dump(2) << '\n';
  nlohmann::ordered_json windows = nlohmann::ordered_json::array();
  for (const auto& w : shell_config::configuration().app.windows) {
    windows.push_back({{"label", w.label}, {"width", w.width}, {"height", w.height}});
  }
  std::ofstream(out / "windows.json") << windows.dump(2) << '\n';
  return 0;
}
