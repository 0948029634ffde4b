#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/clock/fake_timing.hpp"

using namespace std::chrono_literals;
namespace base = movrel_desktop_lib::base;

TEST(Channel, BoundedTrySendTellsFullFromClosedAndHandsTheValueBack) {
  auto [tx, rx] = base::Channel<std::string>::bounded(2);
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.try_send("b"));
  auto full = tx.try_send("c");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, base::TrySendErrorKind::full);
  EXPECT_EQ(full.error().value, "c");
  EXPECT_EQ(full.error().message(), "channel full");

  EXPECT_EQ(rx.try_recv().value(), "a");
  EXPECT_TRUE(tx.try_send("c"));

  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send("d");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, base::TrySendErrorKind::closed);
  EXPECT_EQ(closed.error().value, "d");
  auto sent = tx.send("e");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().value, "e");
}

TEST(Channel, ReceiverDrainsTheBufferBeforeSeeingAllSendersGone) {
  auto [tx, rx] = base::Channel<int>::unbounded();
  {
    auto tx2 = tx;
    base::Sender<int> tx3(tx2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx2.send(2));
    ASSERT_TRUE(tx3.send(3));
    { auto sink = std::move(tx); }  // the moved-from original counts for nothing
  }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv_for(1ms).value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 3);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1s).error(), base::RecvError::closed);
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::closed);
}

TEST(Channel, RecvForWaitsThroughTheGivenTiming) {
  auto [tx, rx] = base::Channel<int>::unbounded();
  movrel_desktop_lib::testing::FakeTiming timing;
  const auto before = timing.now_ms();
  EXPECT_EQ(rx.recv_for(5s, timing).error(), base::RecvError::timeout);
  EXPECT_EQ(timing.now_ms() - before, 5'000u);  // all of it on the fake clock

  ASSERT_TRUE(tx.send(7));
  EXPECT_EQ(rx.recv_for(5s, timing).value(), 7);  // a value there needs no time
  EXPECT_EQ(timing.now_ms() - before, 5'000u);
}

TEST(Channel, RecvForTimesOutWhileSendersLiveAndWakesOnCloseFromAnotherThread) {
  auto [tx, rx] = base::Channel<int>::unbounded();
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::empty);
  EXPECT_EQ(rx.recv_for(20ms).error(), base::RecvError::timeout);

  std::jthread closer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    auto last = std::move(tx);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(10s).error(), base::RecvError::closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Channel, BlockedBoundedSendIsReleasedByRoomOrByTheReceiverLeaving) {
  auto [tx, rx] = base::Channel<int>::bounded(1);
  ASSERT_TRUE(tx.send(1));
  std::jthread sender([&tx] {
    EXPECT_TRUE(tx.send(2));  // waits for room
    int n = 3;
    while (tx.send(n)) ++n;  // ends only when the receiver is gone
  });
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  { auto gone = std::move(rx); }
  sender.join();
}

TEST(Channel, DroppedReceiverReleasesBufferedValues) {
  auto [tx, rx] = base::Channel<std::shared_ptr<int>>::unbounded();
  auto value = std::make_shared<int>(7);
  ASSERT_TRUE(tx.send(value));
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = base::Channel<std::pair<int, int>>::bounded(8);
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({p, i}));
    });
  }
  { auto sink = std::move(tx); }
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (auto v = rx.recv()) {
    ASSERT_EQ(v->second, next[v->first]++);
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
}

TEST(Channel, MisuseIsAnInternalError) {
  EXPECT_THROW(base::Channel<int>::bounded(0), base::InternalError);
  auto [tx, rx] = base::Channel<int>::unbounded();
  auto moved = std::move(tx);
  EXPECT_THROW((void)tx.send(1), base::InternalError);
}
