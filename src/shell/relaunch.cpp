#include "shell/relaunch.hpp"

#include <spawn.h>

#include <cstring>
#include <sstream>
#include <system_error>

#include "base/child_files.hpp"
#include "base/child_signals.hpp"
#include "base/fs.hpp"

extern char** environ;

namespace movrel_desktop_lib::shell {

Result<Relaunch> Relaunch::of_this_process() {
  std::error_code ec;
  Relaunch how;
  how.exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ShellError{ShellError::Kind::Platform, "the program's file is unknown: " + ec.message()});
  std::istringstream in(base::fs::read_all("/proc/self/cmdline").value_or(""));
  for (std::string arg; std::getline(in, arg, '\0');) how.args.push_back(arg);
  if (how.args.empty()) how.args.push_back(how.exe.string());
  return how;
}

Result<void> Relaunch::start() const {
  std::vector<std::string> args_copy = args;
  std::vector<char*> argv;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const base::SpawnFiles files;
  const base::CleanSpawnAttr attr;
  pid_t pid = -1;
  const int err = posix_spawn(&pid, exe.c_str(), files.get(), attr.get(), argv.data(), environ);
  if (err != 0) {
    return std::unexpected(
        ShellError{ShellError::Kind::Platform, "the program could not be started again: " + std::string(std::strerror(err))});
  }
  return {};
}

}  // namespace movrel_desktop_lib::shell
