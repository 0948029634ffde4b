#include "base/oneshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace base = movrel_desktop_lib::base;
namespace oneshot = base::oneshot;

TEST(Oneshot, ValueCrossesThreads) {
  auto [tx, rx] = oneshot::channel<std::string>();
  std::jthread t([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send("done")); });
  EXPECT_EQ(rx.recv().value(), "done");
}

TEST(Oneshot, UnusedSenderReadsAsSenderDroppedForEveryWayOfWaiting) {
  using Wait = std::function<std::expected<int, oneshot::Error>(oneshot::Receiver<int>&)>;
  const std::pair<const char*, Wait> cases[] = {
      {"recv", [](auto& rx) { return rx.recv(); }},
      {"recv_for", [](auto& rx) { return rx.recv_for(10s); }},
      {"try_recv", [](auto& rx) { return rx.try_recv(); }},
  };
  for (const auto& [name, wait] : cases) {
    SCOPED_TRACE(name);
    auto [tx, rx] = oneshot::channel<int>();
    std::jthread t([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
    t.join();
    auto r = wait(rx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), oneshot::Error::sender_dropped);
    EXPECT_EQ(oneshot::message(r.error()), "sender dropped");
  }
}

TEST(Oneshot, WaitsTimeOutWhileTheSenderLives) {
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_EQ(rx.try_recv().error(), oneshot::Error::empty);
  EXPECT_EQ(rx.recv_for(20ms).error(), oneshot::Error::timeout);
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(rx.recv_for(0ms).value(), 5);
}

TEST(Oneshot, SendToAGoneReceiverReturnsTheValueAndASecondSendIsABug) {
  auto [tx, rx] = oneshot::channel<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send("late");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "late");
  EXPECT_THROW((void)tx.send("again"), base::InternalError);
}
