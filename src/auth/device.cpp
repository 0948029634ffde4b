#include "auth/device.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "platform/sysinfo/sysinfo.hpp"

namespace movrel_desktop_lib::auth::device {

namespace {

bool all_digits(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> computer_name(const std::string& program, const std::vector<std::string>& args) {
  const auto output = platform::sysinfo::run(program, args);
  if (!output || !output->success || !base::text::is_valid_utf8(output->out)) return std::nullopt;
  const std::string_view trimmed = base::text::trim(output->out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string os_version_text(std::string_view version) {
  const std::string_view trimmed = base::text::trim(version);
  if (trimmed.empty()) return "unknown";
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = trimmed.find('.', start);
    parts.push_back(trimmed.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 3 || !std::all_of(parts.begin(), parts.end(), all_digits)) return std::string(trimmed);
  std::string out(trimmed);
  for (std::size_t i = parts.size(); i < 3; ++i) out += ".0";
  return out;
}

DeviceDescriptor DeviceDescriptor::from_sources(std::string_view app_version, const Sources& sources) {
  DeviceDescriptor d;
  auto name = computer_name(sources.scutil, {"--get", "ComputerName"});
  if (!name) name = computer_name(sources.hostname, {});
  d.name = name.value_or("This Mac");
  d.os_version = os_version_text(platform::sysinfo::os_release_version(sources.os_release).value_or(""));
  d.app_version = std::string(app_version);
  d.platform = api::types::Platform::Mac;
  return d;
}

DeviceDescriptor DeviceDescriptor::this_computer(std::string_view app_version) {
  return from_sources(app_version, Sources{});
}

}  // namespace movrel_desktop_lib::auth::device
