#pragma once
// The queue's own piece files: their digests, and deletions confined to one meeting's folder.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace movrel_desktop_lib::queue::worker {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::queue::worker";

// SHA-256 of the whole file in standard, padded Base64 (44 characters), or the read error.
std::expected<std::string, std::error_code> file_sha256_b64(const std::filesystem::path& path);

// Deletes one piece file, only when it lies inside `meeting_folder`; refusals and failures are logged.
void delete_piece_file(const std::filesystem::path& meeting_folder, const std::filesystem::path& piece_path);

// Deletes the given piece files and then the meeting's folder with everything in it. True only when
// the folder is known not to exist afterwards; an unusable id touches nothing and gives false.
bool delete_meeting_files(const std::filesystem::path& root, std::string_view local_id,
                          std::span<const std::filesystem::path> piece_paths);

// Removes the meeting folder's "mic" and "call" folders and then the folder itself, each only when empty.
void tidy_empty_dirs(const std::filesystem::path& root, std::string_view local_id);

}  // namespace movrel_desktop_lib::queue::worker
