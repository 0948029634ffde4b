#include "shell/relaunch.hpp"

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <fstream>
#include <system_error>

extern char** environ;

namespace movrel_desktop_lib::shell {

Result<Relaunch> Relaunch::of_this_process() {
  std::error_code ec;
  Relaunch how;
  how.exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ShellError{ShellError::Kind::Platform, "the program's file is unknown: " + ec.message()});
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) how.args.push_back(arg);
  if (how.args.empty()) how.args.push_back(how.exe.string());
  return how;
}

Result<void> Relaunch::start() const {
  std::vector<std::string> args_copy = args;
  std::vector<char*> argv;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new process starts as from a launcher: none of the signals this one blocks for its own
  // stop handling stays blocked there.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    return std::unexpected(
        ShellError{ShellError::Kind::Platform, "the program could not be started again: " + std::string(std::strerror(err))});
  }
  return {};
}

}  // namespace movrel_desktop_lib::shell
