#pragma once
// Puts a verified package in place of the installed program's folder. The package is a tar
// (plain or gzip-compressed, read by libarchive) of the folder's content.
//
// The new folder is unpacked into "<parent>/.<name>.staging" beside `root`, refusing absolute
// paths, ".." components, links whose target leaves the folder, hard links and special files; no
// entry is ever written through a link. Every file and folder is synced, then the two folders are
// exchanged in one atomic rename and the old one is kept as "<parent>/<name>.previous" (replacing
// an older one) for roll-back. A failure before the exchange leaves `root` untouched and removes
// the staging folder.
#include <expected>
#include <filesystem>
#include <string_view>

#include "update/plugin/error.hpp"

namespace movrel_desktop_lib::update::plugin {

std::expected<void, UpdateError> install_package(std::string_view package, const std::filesystem::path& root);

// Where install_package keeps the replaced folder.
std::filesystem::path previous_of(const std::filesystem::path& root);

}  // namespace movrel_desktop_lib::update::plugin
