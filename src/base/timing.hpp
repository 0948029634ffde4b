#pragma once
// How a thread's waits pass time: sleeps, deadlines and timed receives (base::Channel::recv_for).
// Production uses the steady clock and real sleeps; tests hand in a timing whose sleeps move a
// settable clock, so back-off sequences and deadlines are checked exactly and without waiting.
// Code that may be left running (a wedged worker) holds its timing through a shared_ptr.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace movrel_desktop_lib::base::timing {

class Timing {
 public:
  virtual ~Timing() = default;
  virtual std::uint64_t now_ms() const = 0;
  virtual void sleep_ms(std::uint64_t ms) = 0;
  // Waits on `cv` (with `lock` held on entry and on return) until `ready` holds or `ms` pass.
  virtual void wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t ms,
                       const std::function<bool()>& ready) = 0;
};

// The steady clock and real sleeps.
Timing& real();
std::shared_ptr<Timing> shared_real();

}  // namespace movrel_desktop_lib::base::timing
