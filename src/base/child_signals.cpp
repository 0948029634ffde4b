#include "base/child_signals.hpp"

#include <signal.h>

namespace movrel_desktop_lib::base {

CleanSpawnAttr::CleanSpawnAttr() noexcept {
  posix_spawnattr_init(&attr_);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr_, &none);
  // Every signal: a caught one is reset by exec anyway, an ignored one would stay ignored.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr_, &all);
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

CleanSpawnAttr::~CleanSpawnAttr() { posix_spawnattr_destroy(&attr_); }

void reset_signals_for_exec() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // SIGKILL and SIGSTOP refuse the change; so do the C library's own, which is as it should be.
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace movrel_desktop_lib::base
