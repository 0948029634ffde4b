#pragma once
// File helpers for data that must survive a crash.
#include <chrono>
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

// An open file descriptor, closed when this ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// The error of a write that took nothing: "failed to write whole buffer".
std::error_code write_zero();

// Writes all of `bytes` to `fd`, through short writes and interruptions. A write that takes
// nothing fails with write_zero() rather than looping.
std::expected<void, std::error_code> write_all(int fd, std::span<const unsigned char> bytes);
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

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

// Opens `path` for writing as a new, empty file of our own: whatever is at the name (a stray
// file, or a link planted there) is unlinked first, never followed, and the create is exclusive.
std::expected<Fd, std::error_code> create_fresh(const std::filesystem::path& path, mode_t mode);

// Reads a whole file.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path);

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir);

// Creates `dir` and missing parents with `mode` for folders it creates; a file in the way of a
// folder is ENOTDIR.
std::expected<void, std::error_code> create_dirs(const std::filesystem::path& dir, mode_t mode = 0777);
// Creates `dir` and missing parents readable by their owner only (0700 for folders it creates).
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);

// True when `path` lies strictly below `folder`, compared by whole components, and has no ".."
// component. Purely lexical: nothing is looked up on disk.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Removes the file at `path`, which must lie inside `folder` (checked by the caller). The walk from
// `folder` down opens each folder without following symbolic links, so a link inside the folder
// cannot redirect the deletion elsewhere. The last component is unlinked, never followed.
std::error_code unlink_below(const std::filesystem::path& folder, const std::filesystem::path& path);

// Removes `folder` and everything in it without following symbolic links (links are removed, not
// their targets). A folder that does not exist is not an error; a link or file in its place is
// removed itself.
std::error_code remove_tree(const std::filesystem::path& folder);

// The name a damaged file is set aside under, beside itself: "queue.sqlite3.corrupt-" and the UTC
// time as "%Y%m%dT%H%M%S" with three-digit milliseconds and "Z" (why it was set aside, and when).
std::string set_aside_name(std::string_view file_name, std::chrono::system_clock::time_point now);

// An id that may become one path component: not empty, not "." or "..", no '/', '\\' or NUL.
bool is_plain_name(std::string_view name);

}  // namespace movrel_desktop_lib::base::fs
