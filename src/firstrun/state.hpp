#pragma once
// Lets one first-run test run at a time: the swap that sets the flag is what makes a second test
// answer "busy". It also lets the program's end stop a test under way, whose thread would otherwise
// run on into the exit, holding the shell and the recorder:
//
//   if (!state.begin_thread()) ...;          // the command, before it starts the thread
//   if (state.attach(own)) own.block_on(...); // the thread, with its own task runtime ...
//   state.detach();                           // ... which it then drops
//   state.end_thread();                       // the thread's last step
//   state.close(5s);                          // the program's end
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace movrel_desktop_lib::base::rt {
class Runtime;
}

namespace movrel_desktop_lib::firstrun {

struct FirstRunState {
  std::atomic<bool> running{false};

  // False once the program is ending: no test thread starts then.
  bool begin_thread();
  // The test's own runtime, which close() shuts down; false once the program is ending.
  bool attach(base::rt::Runtime& own);
  // Before the thread drops that runtime.
  void detach();
  // After the thread dropped its runtime and sources.
  void end_thread();
  bool closed();

  // Ends a test under way (its runtime is shut down on this thread, which destroys the test there)
  // and waits up to `wait` for the test's thread to finish. False when it did not in time.
  bool close(std::chrono::milliseconds wait);

 private:
  std::mutex m_;
  std::condition_variable ended_;
  bool closed_ = false;                // under m_
  int threads_ = 0;                    // under m_
  base::rt::Runtime* own_ = nullptr;   // under m_
};

}  // namespace movrel_desktop_lib::firstrun
