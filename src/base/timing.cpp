#include "base/timing.hpp"

#include <chrono>
#include <thread>

namespace movrel_desktop_lib::base::timing {

namespace {

class RealTiming final : public Timing {
 public:
  std::uint64_t now_ms() const override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  void sleep_ms(std::uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t ms,
               const std::function<bool()>& ready) override {
    cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }
};

}  // namespace

Timing& real() {
  static RealTiming timing;
  return timing;
}

std::shared_ptr<Timing> shared_real() {
  // Aliases the process-long real timing: nothing to own or free.
  return std::shared_ptr<Timing>(std::shared_ptr<Timing>(), &real());
}

}  // namespace movrel_desktop_lib::base::timing
