#pragma once
// How the capture layer's waits pass time. Production uses the steady clock and real sleeps; tests
// substitute a timing whose sleeps move a settable clock, so back-off sequences and deadlines are
// checked exactly and without waiting.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace movrel_desktop_lib::capture::timing {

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

}  // namespace movrel_desktop_lib::capture::timing
