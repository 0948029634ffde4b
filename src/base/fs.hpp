#pragma once
// File helpers for data that must survive a crash.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace movrel_desktop_lib::base::fs {

struct WriteOptions {
  bool sync_file = true;      // fsync the temporary file before the rename
  bool sync_dir = false;      // fsync the folder after the rename
  std::optional<mode_t> mode;  // permission bits of the new file (default 0644 before the mask)
  // Use "<name>.tmp" instead of a random name: for files with one writer, so that a write cut short
  // by a crash leaves one stray file that the next write replaces, not a new one each time.
  bool fixed_temp = false;
};

// Writes `bytes` whole to a temporary file beside `path` ("<name>.tmp-<random>" or "<name>.tmp"), then renames it
// into place. On failure the temporary file is removed and the old file is untouched.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path,
                                                  std::string_view bytes, WriteOptions options = {});

// Reads a whole file.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path);

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir);

// Creates `dir` and missing parents with `mode` for folders it creates.
std::expected<void, std::error_code> create_dirs(const std::filesystem::path& dir, mode_t mode = 0777);

// An id that may become one path component: not empty, not "." or "..", no '/', '\\' or NUL.
bool is_plain_name(std::string_view name);

}  // namespace movrel_desktop_lib::base::fs
