#pragma once
// A program this one starts begins as from a launcher: every signal at its default action and none
// blocked. Left alone it would inherit what this process set up for itself: SIGPIPE ignored (a
// write to a gone reader is an error here) and SIGINT and SIGTERM blocked on every thread (one
// thread waits for them), which would leave a player or helper deaf to a stop signal.
//
//   base::CleanSpawnAttr attr;
//   posix_spawn(&pid, path, &actions, attr.get(), argv, environ);
#include <spawn.h>

namespace movrel_desktop_lib::base {

// posix_spawn attributes that do this.
class CleanSpawnAttr {
 public:
  CleanSpawnAttr() noexcept;
  ~CleanSpawnAttr();
  CleanSpawnAttr(const CleanSpawnAttr&) = delete;
  CleanSpawnAttr& operator=(const CleanSpawnAttr&) = delete;

  const posix_spawnattr_t* get() const noexcept { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The same in a forked child before its exec; only async-signal-safe calls.
void reset_signals_for_exec() noexcept;

}  // namespace movrel_desktop_lib::base
