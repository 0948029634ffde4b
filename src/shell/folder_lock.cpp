#include "shell/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace movrel_desktop_lib::shell {

namespace {
// Kept, never deleted: deleting a lock file lets two processes lock two different files.
constexpr const char* kLockFile = "instance.lock";
// flock has no timed wait; the holder's end is looked for this often.
constexpr std::uint64_t kTryEveryMs = 50;

ShellError lock_error(const std::filesystem::path& folder, int err) {
  return {ShellError::Kind::Platform,
          "the data folder " + folder.string() + " could not be locked: " + std::strerror(err)};
}
}  // namespace

Result<std::optional<FolderLock>> FolderLock::take(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                                   base::timing::Timing& timing) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(lock_error(folder, ec.value()));
  const int fd = open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(lock_error(folder, errno));
  const std::uint64_t until = timing.now_ms() + static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 0));
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    const std::uint64_t now = timing.now_ms();
    if (err == EWOULDBLOCK && now < until) {
      timing.sleep_ms(std::min(kTryEveryMs, until - now));
      continue;
    }
    close(fd);
    if (err == EWOULDBLOCK) return std::optional<FolderLock>();
    return std::unexpected(lock_error(folder, err));
  }
  return std::optional<FolderLock>(FolderLock(fd));
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace movrel_desktop_lib::shell
