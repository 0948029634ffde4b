#include "platform/sysinfo/sysinfo.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "base/child_files.hpp"
#include "base/child_signals.hpp"
#include "base/fs.hpp"

extern char** environ;

namespace movrel_desktop_lib::platform::sysinfo {

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::optional<Output> run(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const base::SpawnFiles files({.in = base::kDevNull, .out = pipe_fds[1], .err = base::kDevNull});
  const base::CleanSpawnAttr attr;
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), files.get(), attr.get(), argv.data(), environ);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  Output output;
  output.out = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  const int status = wait_for(pid);
  output.success = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return output;
}

std::optional<std::string> os_release_version(const std::filesystem::path& file) {
  const auto text = base::fs::read_all(file);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace movrel_desktop_lib::platform::sysinfo
