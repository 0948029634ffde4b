#pragma once
// File-system helpers of the queue: private folders, lexical confinement of paths, and deletions
// that never follow a symbolic link out of a meeting's folder.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace movrel_desktop_lib::queue::local_fs {

// Creates `dir` and its missing ancestors; folders it creates get mode 0700.
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);

// True when `path` lies strictly below `folder`, compared by whole components, and has no ".."
// component. Purely lexical: nothing is looked up on disk.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path);

bool is_utf8(std::string_view text);

// Removes the file at `path`, which must lie inside `folder` (checked by the caller). The walk from
// `folder` down opens each folder without following symbolic links, so a link inside the meeting's
// folder cannot redirect the deletion elsewhere. The last component is unlinked, never followed.
std::error_code unlink_below(const std::filesystem::path& folder, const std::filesystem::path& path);

// Removes `folder` and everything in it without following symbolic links (links are removed, not
// their targets). A folder that does not exist is not an error.
std::error_code remove_tree(const std::filesystem::path& folder);

}  // namespace movrel_desktop_lib::queue::local_fs
