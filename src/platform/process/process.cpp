#include "platform/process/process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/child_files.hpp"
#include "base/child_signals.hpp"

extern char** environ;

namespace movrel_desktop_lib::platform::process {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

struct Pipe {
  base::fs::Fd read, write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{base::fs::Fd(fds[0]), base::fs::Fd(fds[1])};
}

// The environment the child gets: ours, with the command's entries replacing same-named ones.
std::vector<std::string> child_env(const Command& command) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : command.env) replaced = replaced || k == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void ignore_broken_pipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::expected<Child, std::error_code> Child::spawn(const Command& command) {
  ignore_broken_pipe();
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  auto report = make_pipe();  // carries the exec error; closes on a successful exec
  if (!report) return std::unexpected(report.error());

  // Everything the child needs is built before the fork: after it only async-signal-safe calls.
  std::string program = command.program.string();
  std::vector<std::string> arg_texts{program};
  arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
  auto env_texts = child_env(command);
  auto argv = pointers(arg_texts);
  auto envp = pointers(env_texts);

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) {
    base::reset_signals_for_exec();
    if (::dup2(in->read.get(), 0) < 0 || ::dup2(out->write.get(), 1) < 0 || ::dup2(err->write.get(), 2) < 0) {
      const int e = errno;
      (void)!::write(report->write.get(), &e, sizeof e);
      ::_exit(127);
    }
    base::close_others_at_exec();
    ::execve(program.c_str(), argv.data(), envp.data());
    const int e = errno;
    (void)!::write(report->write.get(), &e, sizeof e);
    ::_exit(127);
  }

  report->write.reset();
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report->read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_errno, std::generic_category()));
  }

  Child child;
  child.pid_ = pid;
  child.in_ = std::move(in->write);
  child.out_ = std::move(out->read);
  child.err_ = std::move(err->read);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, 0);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() {
  const pid_t pid = std::exchange(pid_, 0);
  if (pid <= 0) return;
  // Until it is reaped the pid stays ours, so the signal cannot reach another process.
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int Child::wait() {
  const pid_t pid = std::exchange(pid_, 0);
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void read_lines(base::fs::Fd fd, const std::function<bool(std::string)>& on_line) {
  read_lines(std::move(fd), std::string::npos, [&](Line line) { return on_line(std::move(line.text)); });
}

void read_lines(base::fs::Fd fd, std::size_t max_line, const std::function<bool(Line)>& on_line) {
  std::array<char, 8192> buf{};
  std::string pending;    // the line so far, never longer than `max_line`
  bool skipping = false;  // inside the rest of a line delivered cut
  const auto deliver = [&](bool cut) {
    if (!cut && !pending.empty() && pending.back() == '\r') pending.pop_back();
    return on_line(Line{std::exchange(pending, {}), cut});
  };
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      if (!skipping) {
        const std::size_t room = max_line - pending.size();
        if (part.size() > room) {
          pending.append(part.substr(0, room));
          if (!deliver(true)) return;
          skipping = true;
        } else {
          pending.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (std::exchange(skipping, false)) continue;
      if (!deliver(false)) return;
    }
  }
  if (!skipping && !pending.empty()) deliver(false);
}

}  // namespace movrel_desktop_lib::platform::process
