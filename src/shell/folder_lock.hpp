#pragma once
// The data folder held by one process at a time: two instances on one folder would run two
// recorders and two uploaders on one journal. The single-instance hand-over normally keeps a second
// launch from getting this far; this lock holds even when the hand-over could not reach the running
// one. The lock goes with the process however it ends, and never passes to a child it starts.
//
//   auto lock = FolderLock::take(places.data_dir);
//   if (lock && !*lock) fail("another instance is running on this data folder");
#include <filesystem>
#include <optional>
#include <utility>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

class FolderLock {
 public:
  // The lock, or none when another process holds it; an error when the folder cannot be locked.
  static Result<std::optional<FolderLock>> take(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace movrel_desktop_lib::shell
