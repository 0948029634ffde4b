#include "base/notify.hpp"

#include <gtest/gtest.h>

#include <thread>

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
