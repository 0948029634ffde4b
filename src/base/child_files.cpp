#include "base/child_files.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace movrel_desktop_lib::base {

SpawnFiles::SpawnFiles(ChildStdio stdio) noexcept {
  posix_spawn_file_actions_init(&actions_);
  const int from[] = {stdio.in, stdio.out, stdio.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (from[fd] == kDevNull) {
      posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (from[fd] >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, from[fd], fd);
    }
  }
  // Last, so a descriptor handed on as 0, 1 or 2 has been copied there before it closes.
  posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
}

SpawnFiles::~SpawnFiles() { posix_spawn_file_actions_destroy(&actions_); }

void close_others_at_exec() noexcept { ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC); }

}  // namespace movrel_desktop_lib::base
