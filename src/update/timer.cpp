#include "update/timer.hpp"

#include <chrono>

namespace movrel_desktop_lib::update {

namespace {

class SteadyTimer final : public Timer {
 public:
  std::uint64_t now_ms() const override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  base::rt::Task<void> sleep_until(std::uint64_t ms) override {
    const std::uint64_t now = now_ms();
    if (ms > now) co_await base::rt::sleep_for(std::chrono::milliseconds(ms - now));
  }
};

}  // namespace

std::shared_ptr<Timer> steady_timer() { return std::make_shared<SteadyTimer>(); }

}  // namespace movrel_desktop_lib::update
