#pragma once
// The task runtime: one io_context run by a few named threads, plus a separate pool for blocking
// work. Tasks are C++20 coroutines (`rt::Task<T>`); each spawned task runs on its own strand, so
// a task's code never runs on two threads at once.
//
// g++ 12 destroys a closure or braced aggregate written as a temporary inside a co_await
// expression twice: `co_await rt::run_blocking([s = std::string()] {...})` frees `s` twice.
// Name such arguments first (`auto job = [...]{...}; co_await rt::run_blocking(std::move(job));`).
// Closures capturing only by reference, or nothing, are harmless.
//
// This is the one base header that includes Asio (only its light awaitable header); the heavy parts
// stay in rt.cpp.
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/oneshot.hpp"
#include "base/wakeup.hpp"

namespace boost::asio {
class io_context;
}

namespace movrel_desktop_lib::base::rt {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// What a task of type T yields as a value: void becomes std::monostate.
template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct Options {
  std::string name = "rt";  // thread names: "<name>-io-<n>", "<name>-blocking"
  std::size_t io_threads = 2;
  std::size_t max_blocking_threads = 64;
  // How long shutdown waits for blocking jobs still running; jobs still running then are left
  // behind, and the frames of the tasks waiting for them are kept for good, since a job may use
  // its task's frame. A left-behind thread no longer finds the runtime (current() is null).
  std::chrono::milliseconds shutdown_grace{5000};
};

// The result of a spawned task. Dropping it leaves the task running. An error of
// oneshot::Error::sender_dropped means the task failed (logged) or the runtime shut down first.
template <class T>
struct JoinHandle {
  oneshot::Receiver<Value<T>> result;
};

class Runtime {
 public:
  explicit Runtime(Options options = {});
  // Shuts down.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a detached task. An exception leaving it is caught and logged with the task's name.
  template <class T>
  JoinHandle<T> spawn(Task<T> task, std::string name = "task");

  // Runs the task on the runtime and waits for it here (main thread, tests). Exceptions are
  // rethrown; calling it from one of this runtime's io threads is refused.
  template <class T>
  T block_on(Task<T> task);

  // Stops the io threads, waits for running blocking jobs (up to the grace time), then destroys
  // every task that has not finished, on the calling thread: a wake-up from another thread during
  // or after the shutdown never runs or destroys a task there. Tasks spawned afterwards are
  // dropped with a warning. Idempotent; not callable from the runtime's own threads.
  void shutdown();

  // True on this runtime's io threads.
  bool on_io_thread() const;

  boost::asio::io_context& context();

  // The runtime whose io or blocking thread this is, or nullptr.
  static Runtime* current();

 private:
  void spawn_erased(Task<void> task, std::string name);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// On the current runtime (Runtime::current(); InternalError when there is none).
template <class T>
JoinHandle<T> spawn(Task<T> task, std::string name = "task");

Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Runs fn on the blocking pool, never on an io thread, and resumes with its result or exception.
// When the awaiting task is cancelled (a lost race), fn still runs to its end and its result is
// dropped.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn);

// Runs both; the first to finish (value or exception) wins and the other is cancelled and awaited.
template <class A, class B>
Task<std::variant<Value<A>, Value<B>>> race(Task<A> a, Task<B> b);

bool on_io_thread();        // of any runtime
bool on_blocking_thread();  // of any runtime's blocking pool

namespace detail {

using Arm = std::move_only_function<bool(base::detail::WakeupPtr)>;

// Suspends until the wake-up handed to `arm` fires; `arm` returns false when there is nothing to
// wait for. Cancellation throws boost::system::system_error (operation_aborted).
Task<void> wait_woken(Arm arm);

Task<void> run_blocking_erased(std::move_only_function<void()> job);

// Index of the winner.
Task<std::size_t> race_erased(Task<void> a, Task<void> b);

template <class T>
Task<void> deliver(Task<T> task, oneshot::Sender<Value<T>> tx) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    (void)tx.send(std::monostate{});
  } else {
    T value = co_await std::move(task);
    (void)tx.send(std::move(value));
  }
}

template <class T>
using Outcome = std::expected<Value<T>, std::exception_ptr>;

template <class T>
Task<void> capture(Task<T> task, oneshot::Sender<Outcome<T>> tx) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      (void)tx.send(Outcome<T>(std::monostate{}));
    } else {
      T value = co_await std::move(task);
      (void)tx.send(Outcome<T>(std::move(value)));
    }
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  (void)tx.send(Outcome<T>(std::unexpect, error));
}

template <class T>
Task<void> store(Task<T> task, std::optional<Value<T>>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    out.emplace();
  } else {
    T value = co_await std::move(task);
    out.emplace(std::move(value));
  }
}

}  // namespace detail

template <class T>
JoinHandle<T> Runtime::spawn(Task<T> task, std::string name) {
  auto [tx, rx] = oneshot::channel<Value<T>>();
  spawn_erased(detail::deliver<T>(std::move(task), std::move(tx)), std::move(name));
  return JoinHandle<T>{std::move(rx)};
}

template <class T>
T Runtime::block_on(Task<T> task) {
  if (on_io_thread()) throw InternalError("block_on called on one of the runtime's own io threads");
  auto [tx, rx] = oneshot::channel<detail::Outcome<T>>();
  spawn_erased(detail::capture<T>(std::move(task), std::move(tx)), "block_on");
  auto outcome = rx.recv();
  if (!outcome) throw InternalError("the runtime shut down before the task finished");
  if (!outcome->has_value()) std::rethrow_exception(outcome->error());
  if constexpr (!std::is_void_v<T>) return std::move(**outcome);
}

template <class T>
JoinHandle<T> spawn(Task<T> task, std::string name) {
  Runtime* rt = Runtime::current();
  if (!rt) throw InternalError("spawn outside a runtime thread");
  return rt->spawn(std::move(task), std::move(name));
}

template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  struct Slot {
    std::optional<Value<R>> value;
    std::exception_ptr error;
  };
  auto slot = std::make_shared<Slot>();
  std::move_only_function<void()> job = [slot, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        slot->value.emplace();
      } else {
        slot->value.emplace(fn());
      }
    } catch (...) {
      slot->error = std::current_exception();
    }
  };
  co_await detail::run_blocking_erased(std::move(job));
  if (slot->error) std::rethrow_exception(slot->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot->value);
}

template <class A, class B>
Task<std::variant<Value<A>, Value<B>>> race(Task<A> a, Task<B> b) {
  using Result = std::variant<Value<A>, Value<B>>;
  std::optional<Value<A>> ra;
  std::optional<Value<B>> rb;
  Task<void> ta = detail::store<A>(std::move(a), ra);
  Task<void> tb = detail::store<B>(std::move(b), rb);
  const std::size_t winner = co_await detail::race_erased(std::move(ta), std::move(tb));
  if (winner == 0) co_return Result(std::in_place_index<0>, std::move(*ra));
  co_return Result(std::in_place_index<1>, std::move(*rb));
}

}  // namespace movrel_desktop_lib::base::rt
