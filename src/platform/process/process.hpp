#pragma once
// Child processes driven over their standard streams: started from an argument list (no shell),
// with three pipes, every other descriptor closed in the child, killed and reaped on demand.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/fs.hpp"

namespace movrel_desktop_lib::platform::process {

struct Command {
  std::filesystem::path program;                          // run as given, never looked up in PATH
  std::vector<std::string> args;                          // after the program's own name
  std::vector<std::pair<std::string, std::string>> env;  // set over the inherited environment
};

class Child {
 public:
  // Starts the program. A program that cannot be executed fails here with the exec error.
  static std::expected<Child, std::error_code> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that was not reaped yet.
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes; each can be taken once, later calls give an invalid Fd.
  base::fs::Fd take_stdin() { return std::move(in_); }
  base::fs::Fd take_stdout() { return std::move(out_); }
  base::fs::Fd take_stderr() { return std::move(err_); }

  // SIGKILL, then wait for the end. Errors are ignored; a second call does nothing.
  void kill_and_reap();
  // Waits for the end: the exit code, or 128 + the signal's number when a signal ended it; -1 when
  // the child was reaped already.
  int wait();

 private:
  Child() = default;
  pid_t pid_ = 0;
  base::fs::Fd in_, out_, err_;
};

// Reads `fd` to its end (or a read error), calling `on_line` for each line without its line feed
// (and a carriage return before it). A last line without a line feed is delivered too. Returns
// early when `on_line` answers false. The descriptor is closed on return.
void read_lines(base::fs::Fd fd, const std::function<bool(std::string)>& on_line);

struct Line {
  std::string text;
  bool cut = false;  // the line was longer than the bound: `text` is its beginning
};

// The same with a bound on what one line may hold: a longer line is delivered cut to its first
// `max_line` bytes, and the rest of it, up to its line feed, is skipped unread.
void read_lines(base::fs::Fd fd, std::size_t max_line, const std::function<bool(Line)>& on_line);

// A write into a pipe whose reader is gone must be an ordinary error (EPIPE), never the end of
// this program. Called by `Child::spawn`; idempotent.
void ignore_broken_pipe();

}  // namespace movrel_desktop_lib::platform::process
