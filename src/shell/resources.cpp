#include "shell/resources.hpp"

#include <system_error>

namespace movrel_desktop_lib::shell {

Result<std::filesystem::path> find_resource(const std::filesystem::path& root, std::string_view relative) {
  const std::filesystem::path rel(relative);
  bool plain = !relative.empty() && rel.is_relative();
  for (const auto& part : rel) plain = plain && part != ".." && part != ".";
  std::error_code ec;
  const auto full = root / rel;
  if (!plain || root.empty() || !std::filesystem::is_regular_file(full, ec)) {
    return std::unexpected(ShellError{ShellError::Kind::Platform, "resource not found: " + std::string(relative)});
  }
  return full;
}

std::filesystem::path default_resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace movrel_desktop_lib::shell
