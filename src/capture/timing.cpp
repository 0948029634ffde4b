#include "capture/timing.hpp"

#include <chrono>
#include <thread>

namespace movrel_desktop_lib::capture::timing {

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

}  // namespace movrel_desktop_lib::capture::timing
