#pragma once
// A task timer for tests: time moves only when the test advances it, and the tasks sleeping until
// a time that has come are woken then.
//
//   auto timer = std::make_shared<testing::ManualTimer>(clock);
//   ASSERT_TRUE(eventually([&] { return timer->waits_until(start + 5'000); }));
//   timer->advance(5'000);
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/rt.hpp"
#include "support/clock/fake_clock.hpp"
#include "update/timer.hpp"

namespace movrel_desktop_lib::testing {

// Time moves only when the test advances it; sleepers wake when their time has come.
class ManualTimer final : public update::Timer {
 public:
  explicit ManualTimer(std::shared_ptr<testing::FakeClock> clock) : clock_(std::move(clock)) {}
  std::uint64_t now_ms() const override { return clock_->mono_ms(); }

  base::rt::Task<void> sleep_until(std::uint64_t ms) override {
    while (now_ms() < ms) {
      base::rt::detail::Arm arm = [this, ms](base::detail::WakeupPtr wake) {
        std::lock_guard lock(mu_);
        if (now_ms() >= ms) return false;
        sleepers_.push_back({ms, std::move(wake)});
        return true;
      };
      co_await base::rt::detail::wait_woken(std::move(arm));
    }
  }

  void advance(std::uint64_t ms) {
    std::vector<base::detail::WakeupPtr> due;
    {
      std::lock_guard lock(mu_);
      clock_->advance(ms);
      std::erase_if(sleepers_, [&](const Sleeper& s) {
        if (s.due > now_ms()) return false;
        due.push_back(s.wake);
        return true;
      });
    }
    for (auto& w : due) w->fire();
  }

  // How many waits for exactly this time were begun, ended or not.
  std::size_t begun(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::ranges::count_if(sleepers_, [ms](const Sleeper& s) { return s.due == ms; }));
  }

  // True when a task waits for exactly this time (the driver's next event).
  bool waits_until(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    for (const auto& s : sleepers_) {
      if (s.due == ms && s.wake->waiting()) return true;
    }
    return false;
  }

 private:
  struct Sleeper {
    std::uint64_t due;
    base::detail::WakeupPtr wake;
  };
  std::shared_ptr<testing::FakeClock> clock_;
  mutable std::mutex mu_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace movrel_desktop_lib::testing
