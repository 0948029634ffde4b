#include "base/watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace base = movrel_desktop_lib::base;

TEST(Watch, ReceiversSeeTheCurrentValueAndWaitForTheNextChange) {
  base::Watch<std::string> w("idle");
  auto rx = w.subscribe();
  EXPECT_EQ(rx.get(), "idle");
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.changed_for(20ms), base::WatchWait::timeout);

  // Quick changes collapse into one; the receiver reads the latest.
  w.set("recording");
  w.set("paused");
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.changed(), base::WatchWait::changed);
  EXPECT_EQ(rx.get(), "paused");
  EXPECT_EQ(rx.changed_for(0ms), base::WatchWait::timeout);

  auto late = w.subscribe();  // has seen "paused" already
  EXPECT_FALSE(late.has_changed());
  w.modify([](std::string& v) { v += "!"; });
  EXPECT_EQ(late.get_and_mark_seen(), "paused!");
  EXPECT_FALSE(late.has_changed());
  EXPECT_TRUE(rx.has_changed());
}

TEST(Watch, ChangeFromAnotherThreadWakesTheWaiterAndTheEndReleasesIt) {
  auto w = std::make_unique<base::Watch<int>>(0);
  auto rx = w->subscribe();
  std::jthread writer([&w] {
    std::this_thread::sleep_for(10ms);
    w->set(1);
  });
  EXPECT_EQ(rx.changed_for(10s), base::WatchWait::changed);
  EXPECT_EQ(rx.get(), 1);
  writer.join();

  std::jthread closer([&w] {
    std::this_thread::sleep_for(10ms);
    w.reset();
  });
  EXPECT_EQ(rx.changed(), base::WatchWait::closed);
  EXPECT_EQ(rx.get(), 1);
}
