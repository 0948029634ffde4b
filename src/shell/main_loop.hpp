#pragma once
// What both shells share about their main thread: posting to it, and running a call there and
// waiting for its answer (inline when already on it).
#include <exception>
#include <functional>
#include <future>
#include <memory>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // False once the loop has ended. A posted closure that never runs is destroyed, not leaked.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool on_main() const = 0;
};

// Runs `fn` on the main thread and returns what it returned; NotRunning when the loop ended first.
template <class T>
Result<T> call_on_main(MainLoop& loop, std::function<Result<T>()> fn) {
  if (loop.on_main()) return fn();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto answer = promise->get_future();
  // Only the closure holds the promise, so a closure dropped unrun breaks it and wakes us.
  const bool posted = loop.post([promise = std::move(promise), fn = std::move(fn)] { promise->set_value(fn()); });
  if (!posted) return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  try {
    return answer.get();
  } catch (const std::future_error&) {  // dropped unrun: the loop ended meanwhile
    return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  }
}

}  // namespace movrel_desktop_lib::shell
