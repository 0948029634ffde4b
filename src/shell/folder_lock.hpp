#pragma once
// The data folder held by one process at a time: two instances on one folder would run two
// recorders and two uploaders on one journal. The single-instance hand-over normally keeps a second
// launch from getting this far; this lock holds even when the hand-over could not reach the running
// one. The lock goes with the process however it ends, and never passes to a child it starts.
//
// A launch that comes while another instance is on its way out waits a little for it to let go.
//
//   auto lock = FolderLock::take(places.data_dir, FolderLock::kLeavingWait);
//   if (lock && !*lock) fail("another instance is running on this data folder");
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/timing.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

class FolderLock {
 public:
  // The lock, or none when another process holds it; an error when the folder cannot be locked.
  // Held by another process, it is tried again for up to `wait`.
  static Result<std::optional<FolderLock>> take(const std::filesystem::path& folder,
                                                std::chrono::milliseconds wait = {},
                                                base::timing::Timing& timing = base::timing::real());

  // Covers an exit's own bounds: the recording's stop (3 s) and the blocking jobs' grace (5 s).
  static constexpr std::chrono::milliseconds kLeavingWait{10'000};

  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace movrel_desktop_lib::shell
