#pragma once
// Puts a verified package in place of the installed program's folder. The package is a tar
// (plain or gzip-compressed, read by libarchive) of the folder's content.
//
// `root` must be a folder of the app's own: an install manifest ("install-manifest", written by
// every install) lists every entry in it, so a folder shared with other programs (~/.local/bin)
// or holding a stranger's file is refused before anything is touched, and so is a
// "<parent>/<name>.previous" that is not an earlier install.
//
// The new folder is unpacked into a fresh "<parent>/.<name>.staging-XXXXXX" beside `root`,
// refusing absolute paths, ".." components, links that lead out of the folder (followed through
// every link they meet in the unpacked tree), hard links and special files; no entry is ever
// written through a link. The program the restart starts (`program`, a name directly in the
// folder) must be a plain file: through a link the restarted program would find itself in the
// link's folder, which holds no install manifest, and refuse every later update. A manifest in the
// package is replaced by the list of what was unpacked. Every file and folder is synced, then the
// two folders are exchanged in one atomic rename; the old one is exchanged in the same way with
// "<parent>/<name>.previous" (kept for roll-back), and what that held is removed under its staging
// name. So whatever moment an install is cut short at, `root` and "<name>.previous" are each a
// whole install, and anything half made or half removed carries a staging name.
//
// One install runs at a time beside `root` (a lock on the parent folder; another one is refused).
// Holding that lock, an install first removes the staging folders that installs cut short left
// behind. A failure before the exchange leaves `root` untouched and removes the staging folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "update/plugin/error.hpp"

namespace movrel_desktop_lib::update::plugin {

inline constexpr std::string_view kInstallManifest = "install-manifest";
inline constexpr std::string_view kManifestHeader = "movrel-desktop install manifest 1";

// Success when `folder` is a folder (not a link) whose install manifest lists every entry in it.
std::expected<void, UpdateError> owned_by_app(const std::filesystem::path& folder);

// Removes a folder and everything in it; tests stand in for it to cut an install short as a crash
// would. None: std::filesystem::remove_all, errors ignored.
using RemoveTree = std::function<void(const std::filesystem::path&)>;

std::expected<void, UpdateError> install_package(std::string_view package, const std::filesystem::path& root,
                                                 std::string_view program, const RemoveTree& remove_tree = {});

// Where install_package keeps the replaced folder.
std::filesystem::path previous_of(const std::filesystem::path& root);

}  // namespace movrel_desktop_lib::update::plugin
