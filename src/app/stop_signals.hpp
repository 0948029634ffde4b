#pragma once
// SIGINT and SIGTERM from the first instant of the process. Libraries start threads of their own
// while they load, before main, and the kernel may hand a signal to any thread that does not block
// it; so the signals get a handler that only notes them and wakes the exit path, installed before
// any library's initialiser runs (the programs' entries list `install` in the pre-init array). A
// signal that comes before the exit path exists waits for it.
namespace movrel_desktop_lib::app::stop_signals {

// Installs the handler once; touches no object that needs a constructor, so it may run first.
void install() noexcept;

// The first stop signal that came, 0 while none has.
int received() noexcept;

// Waits until a stop signal came or `wake` was called (or, should the wake pipe be missing, at
// most 200 ms).
void wait() noexcept;

// Ends a `wait` that is going on, or else the next one.
void wake() noexcept;

}  // namespace movrel_desktop_lib::app::stop_signals
