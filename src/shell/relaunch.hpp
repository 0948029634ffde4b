#pragma once
// How the program starts itself again after an update: its own file as this process found it at
// start, with the arguments it was given. Not argv[0]: a program started by a bare name through PATH
// has no path there, and the bare name alone would be looked for in the working folder. Nor the
// running file's path read at the end: the update may have moved the running file aside by then.
//
//   const auto relaunch = Relaunch::of_this_process();   // first thing at start
//   ... the main loop ends, the program lets go of its single-instance name and data folder ...
//   if (shell.restart_asked() && relaunch) (void)relaunch->start();
#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

struct Relaunch {
  std::filesystem::path exe;      // absolute
  std::vector<std::string> args;  // argv[0] as it was given

  // This process, read now.
  static Result<Relaunch> of_this_process();
  // A new process of `exe` with `args` and this process's environment; not waited for.
  Result<void> start() const;
};

}  // namespace movrel_desktop_lib::shell
