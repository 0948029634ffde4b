#pragma once
// Files shipped beside the program ("resources/test-chime.wav"), found under one folder.
#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

// `relative` must be a plain relative path (no "..", not absolute) naming a regular file under
// `root`; otherwise Platform "resource not found: {relative}".
Result<std::filesystem::path> find_resource(const std::filesystem::path& root, std::string_view relative);

// The folder the resources are installed in: beside the running program.
std::filesystem::path default_resource_dir();

}  // namespace movrel_desktop_lib::shell
