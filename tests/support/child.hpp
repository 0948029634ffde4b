#pragma once
// A forked child that the test kills must not outlive a test that died first. It is tied to its
// parent's life rather than to a clock, so a slow start on a loaded machine fails nothing.
//
//   const pid_t parent = ::getpid();
//   if (::fork() == 0) { testing::end_with_parent(parent); work_forever(); }
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace movrel_desktop_lib::testing {

// First thing in the child; `parent` is taken before the fork, so a parent gone already is seen.
inline void end_with_parent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(9);
}

}  // namespace movrel_desktop_lib::testing
