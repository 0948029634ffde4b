#include "shell/autostart.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "base/fs.hpp"

namespace movrel_desktop_lib::shell::autostart {

namespace {
std::filesystem::path entry(const std::filesystem::path& dir, std::string_view app_id) {
  return dir / (std::string(app_id) + ".desktop");
}
ShellError failed(std::string_view what, const std::error_code& ec) {
  return {ShellError::Kind::Platform, std::string(what) + ": " + ec.message()};
}
}  // namespace

std::filesystem::path default_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "autostart";
}

std::string exec_line(const std::filesystem::path& exe) {
  // Quoted as one argument; inside the quotes these four keep their meaning unless escaped.
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\" --autostarted";
  // Then the two readings of the whole value: field codes ("%f") and the string escapes. A line
  // break left as it is would end the key and start another one.
  std::string escaped;
  for (char c : quoted) {
    switch (c) {
      case '%': escaped += "%%"; break;
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

Result<bool> enabled(const std::filesystem::path& dir, std::string_view app_id) {
  const auto text = base::fs::read_all(entry(dir, app_id));
  if (!text) return false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

Result<void> enable(const std::filesystem::path& dir, std::string_view app_id, std::string_view name,
                    const std::filesystem::path& exe) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(failed("the autostart folder could not be made", ec));
  std::ostringstream text;
  text << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec_line(exe)
       << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  auto written = base::fs::write_atomic(entry(dir, app_id), text.str());
  if (!written) return std::unexpected(failed("the login item could not be written", written.error()));
  return {};
}

Result<void> disable(const std::filesystem::path& dir, std::string_view app_id) {
  std::error_code ec;
  std::filesystem::remove(entry(dir, app_id), ec);
  if (ec) return std::unexpected(failed("the login item could not be removed", ec));
  return {};
}

}  // namespace movrel_desktop_lib::shell::autostart
