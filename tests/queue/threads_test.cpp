// Every operation may run on any thread at once; callbacks that call back in must not deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"

namespace movrel_desktop_lib::testing {
namespace {

class ThreadsTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    use_memory_folder();
  }
};

TEST_F(ThreadsTest, ConcurrentWritersReadersAndCallbacks) {
  ASSERT_TRUE(open());
  std::atomic<int> changes{0};
  queue_->set_on_change([&] {
    ++changes;
    (void)queue_->stats();
  });
  observer_->during_call = [&] { (void)queue_->recording(); };

  constexpr int kWriters = 3;
  constexpr int kMeetings = 8;
  std::vector<std::vector<pieces::ClosedPiece>> files(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    for (int m = 0; m < kMeetings; ++m) {
      const std::string id = "w" + std::to_string(w) + "-" + std::to_string(m);
      files[w].push_back(piece_file(id, pieces::Track::Mic, 0));
    }
  }
  std::atomic<bool> done{false};
  std::vector<std::jthread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int m = 0; m < kMeetings; ++m) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(m);
        EXPECT_TRUE(queue_->add_meeting({id, "u1", create_request(id)}));
        EXPECT_TRUE(queue_->add_piece(id, files[w][m]));
        if (m % 2 == 0) {
          EXPECT_TRUE(queue_->set_finish(id, finish_request()));
        } else {
          EXPECT_TRUE(queue_->discard(id));
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 40 && !done; ++i) {
      (void)queue_->stats();
      (void)queue_->unsent_meetings_for("u1");
      (void)queue_->other_account_hold();
      queue_->changed();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 40 && !done; ++i) {
      queue_->set_account(queue::QueueAccount{i % 2 ? "u1" : "u2", "x@example.com"});
      queue_->hold_everything(queue::QueueHold::sign_in(), "t");
      queue_->lift_soft_holds();
      (void)queue_->retry_held();
      (void)queue_->global_hold_now();
    }
  });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  threads.clear();

  EXPECT_GT(changes.load(), 0);
  EXPECT_EQ(queue_->unsent_meetings_for("u1").size(), static_cast<std::size_t>(kWriters * kMeetings / 2));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM pieces"), kWriters * kMeetings / 2);
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
