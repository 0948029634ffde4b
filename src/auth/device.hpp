#pragma once
// This computer as the sign-in describes it to the service: its name, the operating system's
// version, the application version and the platform. Built once at start-up; never fails, every
// field has a fallback.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types.hpp"

namespace movrel_desktop_lib::auth::device {

struct DeviceDescriptor {
  std::string name;
  std::string os_version;
  std::string app_version;
  api::types::Platform platform = api::types::Platform::Mac;

  // Where the facts come from; tests point them elsewhere.
  struct Sources {
    std::string scutil = "/usr/sbin/scutil";
    std::string hostname = "/bin/hostname";
    std::filesystem::path os_release = "/etc/os-release";
  };

  static DeviceDescriptor this_computer(std::string_view app_version);
  static DeviceDescriptor from_sources(std::string_view app_version, const Sources& sources);

  bool operator==(const DeviceDescriptor&) const = default;
};

// The program's standard output trimmed of white space; none when the program cannot be started,
// does not exit with success, prints text that is not UTF-8, or prints only white space.
std::optional<std::string> computer_name(const std::string& program, const std::vector<std::string>& args);

// "major.minor.patch" with missing numeric parts as 0 ("12" → "12.0.0"); a version that is not
// all numbers, or has more parts, is passed on unchanged; "unknown" when it is empty.
std::string os_version_text(std::string_view version);

}  // namespace movrel_desktop_lib::auth::device
