#pragma once
// A program this one starts gets the standard three descriptors and no other. Opening our own
// descriptors close-on-exec is not enough to promise that: the libraries' are not all so (curl's
// sockets are not), and one opened by another thread between its open and its flag would pass too.
// So the child closes everything above 2 itself before its exec, whoever opened it; otherwise the
// program started again after an update would gather one more log file with each restart.
//
//   const base::SpawnFiles files({.in = base::kDevNull, .out = pipe_write, .err = base::kDevNull});
//   posix_spawn(&pid, path, files.get(), attr.get(), argv, environ);
#include <spawn.h>

namespace movrel_desktop_lib::base {

// Where a started program's descriptors 0, 1 and 2 come from: a descriptor of this process, or one
// of these.
inline constexpr int kKeepOwn = -1;  // this process's own of the same number
inline constexpr int kDevNull = -2;  // /dev/null

struct ChildStdio {
  int in = kKeepOwn;
  int out = kKeepOwn;
  int err = kKeepOwn;
};

// posix_spawn file actions that give the child `stdio` and close the rest.
class SpawnFiles {
 public:
  explicit SpawnFiles(ChildStdio stdio = {}) noexcept;
  ~SpawnFiles();
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;

  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The same in a forked child once its standard three are in place: every other descriptor closes
// at the exec (so a pipe that reports a failed exec still works until then). Async-signal-safe.
void close_others_at_exec() noexcept;

}  // namespace movrel_desktop_lib::base
