#include "base/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/eventually.hpp"

using namespace std::chrono_literals;
namespace base = movrel_desktop_lib::base;

TEST(Notify, NotifiesBeforeTheWaitAreKeptAsOne) {
  base::Notify n;
  n.notify();
  n.notify();
  n.notify();
  EXPECT_TRUE(n.wait_for(0ms));
  EXPECT_FALSE(n.wait_for(20ms));
}

TEST(Notify, WakesAThreadBlockedInWait) {
  base::Notify n;
  std::jthread waiter([&n] { n.wait(); });
  std::this_thread::sleep_for(10ms);
  n.notify();
  waiter.join();
  EXPECT_FALSE(n.wait_for(0ms));  // the permit went to the waiter
}

// A task resumed by the wake-up may use the notify at once, from another thread.
TEST(Notify, AWaitingTaskIsWokenWithTheLockReleased) {
  struct Probe final : base::detail::Wakeup {
    explicit Probe(base::Notify& n) : n(n) {}
    bool fire() override {
      other = std::jthread([this] {
        (void)n.wait_for(0ms);
        used = true;
      });
      // Bounded: under the lock the other thread would wait until the notify returns.
      unlocked = movrel_desktop_lib::testing::eventually([this] { return used.load(); }, 10s);
      return true;
    }
    bool waiting() const override { return true; }
    base::Notify& n;
    std::jthread other;
    std::atomic<bool> used = false;
    bool unlocked = false;
  };
  base::Notify n;
  auto probe = std::make_shared<Probe>(n);
  ASSERT_TRUE(n.arm(probe));
  n.notify();
  probe->other.join();
  EXPECT_TRUE(probe->unlocked);
  EXPECT_FALSE(n.wait_for(0ms)) << "the notify went to the task, not to a permit";
}
