#pragma once
// Facts about this computer that the system tells through programs and files: the output of a
// program run without a shell, and the operating system's version from os-release.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace movrel_desktop_lib::platform::sysinfo {

struct Output {
  bool success = false;  // exited normally with status 0
  std::string out;       // standard output; standard error is dropped
};

// Runs `program` (a path) with `args`, standard input from /dev/null, and waits for it. None when
// it cannot be started.
std::optional<Output> run(const std::string& program, const std::vector<std::string>& args);

// The value of VERSION_ID in an os-release file, unquoted; none when the file cannot be read or
// has no such line.
std::optional<std::string> os_release_version(const std::filesystem::path& file);

}  // namespace movrel_desktop_lib::platform::sysinfo
