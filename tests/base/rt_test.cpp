#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "base/async.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "support/eventually.hpp"

using namespace std::chrono_literals;
namespace base = movrel_desktop_lib::base;
namespace rt = base::rt;

namespace {

rt::Options small(std::chrono::milliseconds grace = 5000ms) {
  return rt::Options{.name = "t", .io_threads = 2, .max_blocking_threads = 4, .shutdown_grace = grace};
}

// Threads of this process with the given name.
int threads_named(std::string_view name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) ++n;
  }
  return n;
}

// Sets the flag when the last owner (the task that holds it) is destroyed.
std::shared_ptr<int> sentinel(std::atomic<bool>& destroyed) {
  return std::shared_ptr<int>(new int(0), [&destroyed](int* p) {
    delete p;
    destroyed = true;
  });
}

// Keeps the id of the thread that destroys it, the last owner being a task's frame.
using ThreadId = std::atomic<std::thread::id>;
std::shared_ptr<int> death_place(ThreadId& where) {
  return std::shared_ptr<int>(new int(0), [&where](int* p) {
    delete p;
    where = std::this_thread::get_id();
  });
}

// A plain thread that sends one value each time it is asked and answers once the send returned.
class AskedSender {
 public:
  using Pipe = std::pair<base::Sender<int>, base::Receiver<int>>;
  explicit AskedSender(base::Sender<int> values)
      : AskedSender(std::move(values), base::Channel<int>::unbounded(), base::Channel<int>::unbounded()) {}
  // Bounded: a sender that never answers fails the test instead of hanging it.
  bool send_now() { return asks_.send(1) && sent_.recv_for(60s).has_value(); }
  ~AskedSender() {
    { auto stop = std::move(asks_); }
    thread_.join();
  }

 private:
  AskedSender(base::Sender<int> values, Pipe asks, Pipe sent)
      : asks_(std::move(asks.first)), sent_(std::move(sent.second)) {
    thread_ = std::jthread([values = std::move(values), asks = std::move(asks.second),
                            sent = std::move(sent.first)]() mutable {
      while (asks.recv()) {
        (void)values.try_send(1);
        (void)sent.send(1);
      }
    });
  }

  base::Sender<int> asks_;
  base::Receiver<int> sent_;
  std::jthread thread_;
};

}  // namespace

TEST(Runtime, RunBlockingRunsOffTheIoThreadsAndCarriesResultsAndExceptionsBack) {
  rt::Runtime runtime(small());
  auto task = []() -> rt::Task<std::string> {
    EXPECT_TRUE(rt::on_io_thread());
    const std::string where = co_await rt::run_blocking([] {
      EXPECT_FALSE(rt::on_io_thread());
      EXPECT_TRUE(rt::on_blocking_thread());
      return base::current_thread_name();
    });
    EXPECT_TRUE(rt::on_io_thread());
    try {
      co_await rt::run_blocking([]() -> void { throw std::runtime_error("disk gone"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk gone");
    }
    co_return where;
  };
  EXPECT_EQ(runtime.block_on(task()), "t-blocking");
}

TEST(Runtime, TasksReceiveFromPlainThreadsUntilAllSendersAreGone) {
  rt::Runtime runtime(small());
  auto [tx, rx] = base::Channel<int>::bounded(4);
  std::jthread producer([tx = std::move(tx)]() mutable {
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(tx.send(i));
  });
  auto sum = [](base::Receiver<int> rx) -> rt::Task<int> {
    int total = 0;
    while (auto v = co_await base::recv_async(rx)) total += *v;
    co_return total;
  };
  EXPECT_EQ(runtime.block_on(sum(std::move(rx))), 5050);
}

TEST(Runtime, TasksWaitForRoomInABoundedChannelUntilTheReceiverLeaves) {
  rt::Runtime runtime(small());
  auto [tx, rx] = base::Channel<int>::bounded(2);
  auto produce = [](base::Sender<int> tx) -> rt::Task<int> {
    int n = 1;
    while (co_await base::send_async(tx, n)) ++n;
    co_return n;  // the value that found the receiver gone
  };
  auto handle = runtime.spawn(produce(std::move(tx)), "producer");
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(rx.recv(), i);
  { auto gone = std::move(rx); }
  const int refused = handle.result.recv_for(10s).value();
  EXPECT_GE(refused, 51);
  EXPECT_LE(refused, 53);  // at most the two buffered values went unread
}

TEST(Runtime, AsyncOneshotNotifyAndWatchWaitsAreWokenFromPlainThreads) {
  rt::Runtime runtime(small());
  auto [reply_tx, reply_rx] = base::oneshot::channel<int>();
  auto [dropped_tx, dropped_rx] = base::oneshot::channel<int>();
  base::Notify notify;
  base::Watch<int> watch(0);
  auto watch_rx = watch.subscribe();

  auto [waiting_tx, waiting_rx] = base::oneshot::channel<int>();

  // Two notifies before anyone waits leave one permit.
  notify.notify();
  notify.notify();

  std::jthread helper([&, reply_tx = std::move(reply_tx), dropped_tx = std::move(dropped_tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(reply_tx.send(42));
    { auto gone = std::move(dropped_tx); }
    ASSERT_TRUE(waiting_rx.recv());  // the task took the permit and waits again
    notify.notify();
    watch.set(1);
    watch.set(2);
  });

  auto task = [&]() -> rt::Task<void> {
    EXPECT_EQ((co_await base::recv_async(reply_rx)).value(), 42);
    EXPECT_EQ((co_await base::recv_async(dropped_rx)).error(), base::oneshot::Error::sender_dropped);
    co_await base::wait_async(notify);
    (void)waiting_tx.send(1);
    co_await base::wait_async(notify);
    EXPECT_EQ(co_await base::changed_async(watch_rx), base::WatchWait::changed);
    if (watch_rx.get() != 2) {
      EXPECT_EQ(co_await base::changed_async(watch_rx), base::WatchWait::changed);
    }
    EXPECT_EQ(watch_rx.get(), 2);
  };
  runtime.block_on(task());
  helper.join();
  EXPECT_FALSE(notify.wait_for(0ms)) << "the two early notifies must have collapsed into one";
}

TEST(Runtime, RaceReturnsTheFirstToFinishAndCancelsTheOther) {
  rt::Runtime runtime(small());
  auto [tx, rx] = base::Channel<int>::unbounded();
  std::atomic<bool> loser_cancelled = false;

  auto wait_forever = [&]() -> rt::Task<int> {
    try {
      auto v = co_await base::recv_async(rx);
      co_return v.value_or(-1);
    } catch (const boost::system::system_error&) {
      loser_cancelled = true;
      throw;
    }
  };
  auto quick = []() -> rt::Task<std::string> {
    co_await rt::sleep_for(5ms);
    co_return "timer";
  };
  auto r = runtime.block_on(rt::race(wait_forever(), quick()));
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), "timer");
  EXPECT_TRUE(loser_cancelled);

  // The cancelled receive left the channel as it was: the next value still arrives.
  ASSERT_TRUE(tx.send(9));
  auto again = runtime.block_on(rt::race(wait_forever(), rt::sleep_for(10s)));
  ASSERT_EQ(again.index(), 0u);
  EXPECT_EQ(std::get<0>(again), 9);

  // A failure that finishes first wins too.
  auto fails = []() -> rt::Task<void> { throw std::runtime_error("first"); co_return; };
  EXPECT_THROW(runtime.block_on(rt::race(fails(), rt::sleep_for(10s))), std::runtime_error);
}

TEST(Runtime, ACancelledWaitDoesNotSwallowALaterNotify) {
  rt::Runtime runtime(small());
  base::Notify notify;
  auto r = runtime.block_on(rt::race(base::wait_async(notify), rt::sleep_for(5ms)));
  ASSERT_EQ(r.index(), 1u);
  notify.notify();
  EXPECT_TRUE(notify.wait_for(0ms));
}

TEST(Runtime, ALostRaceLeavesTheBlockingJobToFinishAlone) {
  rt::Runtime runtime(small());
  base::Notify started;
  base::Notify release;
  std::atomic<bool> finished = false;
  auto slow = [&]() -> rt::Task<int> {
    co_return co_await rt::run_blocking([&] {
      started.notify();
      release.wait();
      finished = true;
      return 1;
    });
  };
  // The race is lost only once the job runs: shutdown drops jobs that never started.
  auto r = runtime.block_on(rt::race(slow(), base::wait_async(started)));
  EXPECT_EQ(r.index(), 1u);
  EXPECT_FALSE(finished);
  release.notify();
  runtime.shutdown();
  EXPECT_TRUE(finished);
}

TEST(Runtime, SpawnedTaskRunsOnAfterItsWaiterLeaves) {
  rt::Runtime runtime(small());
  auto [in_tx, in_rx] = base::Channel<int>::unbounded();
  auto [out_tx, out_rx] = base::oneshot::channel<int>();
  auto worker = [](base::Receiver<int> in, base::oneshot::Sender<int> out) -> rt::Task<int> {
    auto v = co_await base::recv_async(in);
    (void)out.send(v.value() * 2);
    co_return 0;
  };
  {
    auto handle = runtime.spawn(worker(std::move(in_rx), std::move(out_tx)), "worker");
    EXPECT_EQ(handle.result.recv_for(10ms).error(), base::oneshot::Error::timeout);
  }  // the waiter leaves
  ASSERT_TRUE(in_tx.send(21));
  EXPECT_EQ(out_rx.recv_for(10s).value(), 42);
}

TEST(Runtime, AFailingTaskIsLoggedAndItsHandleSeesTheSenderDropped) {
  base::log::Capture logs;
  rt::Runtime runtime(small());
  auto boom = []() -> rt::Task<int> {
    co_await rt::sleep_for(1ms);
    throw std::runtime_error("boom");
  };
  auto handle = runtime.spawn(boom(), "exploder");
  EXPECT_EQ(handle.result.recv_for(10s).error(), base::oneshot::Error::sender_dropped);
  // The log record follows the drop on the same strand.
  EXPECT_TRUE(movrel_desktop_lib::testing::eventually([&] { return logs.has_part("task exploder failed: boom"); }));

  // The runtime carries on.
  EXPECT_EQ(runtime.block_on([]() -> rt::Task<int> { co_return 3; }()), 3);
}

TEST(Runtime, TasksSpawnFurtherTasksOnTheirOwnRuntime) {
  rt::Runtime runtime(small());
  auto child = []() -> rt::Task<int> { co_return 5; };
  auto parent = [&]() -> rt::Task<int> {
    EXPECT_EQ(rt::Runtime::current(), &runtime);
    auto handle = rt::spawn(child(), "child");
    auto v = co_await base::recv_async(handle.result);
    co_return v.value();
  };
  EXPECT_EQ(runtime.block_on(parent()), 5);
  EXPECT_THROW(rt::spawn(child()), base::InternalError);
}

TEST(Runtime, BlockOnRefusesTheIoThreadsAndRethrows) {
  rt::Runtime runtime(small());
  auto nested = [&]() -> rt::Task<void> {
    EXPECT_THROW(runtime.block_on([]() -> rt::Task<void> { co_return; }()), base::InternalError);
    co_return;
  };
  runtime.block_on(nested());
  auto fails = []() -> rt::Task<int> { throw std::logic_error("bad"); co_return 0; };
  EXPECT_THROW(runtime.block_on(fails()), std::logic_error);
}

TEST(Runtime, ShutdownDestroysWaitingTasksAndRefusesNewOnes) {
  base::log::Capture logs;
  std::atomic<bool> destroyed = false;
  auto [tx, rx] = base::Channel<int>::unbounded();
  {
    rt::Runtime runtime(small());
    auto waiter = [](base::Receiver<int> rx, std::shared_ptr<int>) -> rt::Task<void> {
      co_await base::recv_async(rx);
    };
    auto handle = runtime.spawn(waiter(std::move(rx), sentinel(destroyed)), "waiter");
    EXPECT_EQ(handle.result.recv_for(20ms).error(), base::oneshot::Error::timeout);
    runtime.shutdown();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(handle.result.recv_for(0ms).error(), base::oneshot::Error::sender_dropped);

    runtime.spawn([]() -> rt::Task<void> { co_return; }(), "late");
    EXPECT_TRUE(logs.has_part("task late not started"));
    EXPECT_THROW(runtime.block_on([]() -> rt::Task<void> { co_return; }()), base::InternalError);
    runtime.shutdown();  // again: nothing to do
  }
  // The receiver went with the task; a send now fails rather than touching the dead runtime.
  EXPECT_FALSE(tx.send(1));
}

TEST(Runtime, AWakeUpFromAPlainThreadDuringTheShutdownNeverTearsTheTaskDownThere) {
  // The wake-up comes at the worst moment: while the shutdown destroys the tasks it found woken but
  // not yet resumed, the one whose destruction asks the sender to wake the other, still waiting.
  for (int round = 0; round < 20 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ThreadId waiter_died;
    ThreadId woken_died;
    auto [tx, rx] = base::Channel<int>::unbounded();
    AskedSender sender(std::move(tx));
    auto waiter_ready = std::make_shared<base::Notify>();
    auto job_started = std::make_shared<base::Notify>();
    {
      rt::Runtime runtime(small());
      boost::asio::io_context& context = runtime.context();
      auto waiter = [](base::Receiver<int> rx, std::shared_ptr<int>, std::shared_ptr<base::Notify> ready) -> rt::Task<void> {
        ready->notify();
        while (co_await base::recv_async(rx)) {
        }
      };
      // Woken once the io threads have stopped, so its resumption is left to the shutdown.
      auto woken_late = [](boost::asio::io_context& context, std::shared_ptr<int>, std::shared_ptr<int>,
                           std::shared_ptr<base::Notify> started) -> rt::Task<void> {
        auto job = [&context, started] {
          started->notify();
          EXPECT_TRUE(movrel_desktop_lib::testing::eventually([&] { return context.stopped(); }));
        };
        co_await rt::run_blocking(std::move(job));
        ADD_FAILURE() << "resumed after the shutdown began";
      };
      auto ask = std::shared_ptr<int>(new int(0), [&sender](int* p) {
        delete p;
        EXPECT_TRUE(sender.send_now());
      });
      runtime.spawn(waiter(std::move(rx), death_place(waiter_died), waiter_ready), "waiter");
      runtime.spawn(woken_late(context, std::move(ask), death_place(woken_died), job_started), "woken-late");
      ASSERT_TRUE(waiter_ready->wait_for(60s));
      ASSERT_TRUE(job_started->wait_for(60s));
      runtime.shutdown();
    }
    EXPECT_EQ(waiter_died.load(), std::this_thread::get_id());
    EXPECT_EQ(woken_died.load(), std::this_thread::get_id());
  }
}

TEST(Runtime, TasksWokenInALoopWhileTheRuntimeShutsDownAreNeverDestroyedOnTheSender) {
  constexpr int kTasks = 8;
  for (int round = 0; round < 100 && !HasFailure(); ++round) {
    std::array<ThreadId, kTasks> died;
    std::vector<base::Sender<int>> senders;
    ThreadId sender_id;
    {
      rt::Runtime runtime(small());
      auto ready = std::make_shared<std::atomic<int>>(0);
      auto waiter = [](base::Receiver<int> rx, std::shared_ptr<int>, std::shared_ptr<std::atomic<int>> ready) -> rt::Task<void> {
        ++*ready;
        while (co_await base::recv_async(rx)) {
        }
      };
      for (auto& d : died) {
        auto [tx, rx] = base::Channel<int>::bounded(1);
        senders.push_back(std::move(tx));
        runtime.spawn(waiter(std::move(rx), death_place(d), ready), "waiter");
      }
      ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] { return *ready == kTasks; }));
      std::jthread sender([&](std::stop_token stop) {
        sender_id = std::this_thread::get_id();
        while (!stop.stop_requested()) {
          for (auto& tx : senders) (void)tx.try_send(1);
        }
      });
      ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] { return sender_id.load() != std::thread::id(); }));
      runtime.shutdown();
    }
    for (const auto& d : died) {
      ASSERT_NE(d.load(), std::thread::id()) << "a task outlived its runtime";
      ASSERT_NE(d.load(), sender_id.load()) << "round " << round;
    }
  }
}

TEST(Runtime, ShutdownLeavesAWedgedBlockingJobBehindAndKeepsItsTasksFrame) {
  base::log::Capture logs;
  auto started = std::make_shared<base::Notify>();
  auto release = std::make_shared<base::Notify>();
  auto finished = std::make_shared<base::Notify>();
  std::atomic<bool> frame_gone = false;
  std::atomic<rt::Runtime*> runtime_seen = nullptr;
  {
    rt::Runtime runtime(small(20ms));
    auto stuck = [](std::shared_ptr<base::Notify> started, std::shared_ptr<base::Notify> release,
                    std::shared_ptr<base::Notify> finished, std::shared_ptr<int> owned,
                    std::atomic<rt::Runtime*>& runtime_seen) -> rt::Task<void> {
      int uses = 0;  // in the frame, used by the job after the runtime is gone
      auto job = [&] {
        started->notify();
        release->wait();
        ++uses;
        *owned += uses;
        runtime_seen = rt::Runtime::current();
        finished->notify();
      };
      co_await rt::run_blocking(std::move(job));
    };
    runtime.spawn(stuck(started, release, finished, sentinel(frame_gone), runtime_seen), "stuck");
    ASSERT_TRUE(started->wait_for(60s));
    runtime_seen = &runtime;
  }
  EXPECT_TRUE(logs.has_part("leaving them behind"));
  EXPECT_FALSE(frame_gone) << "the frame went while its job still runs";
  EXPECT_EQ(threads_named("t-blocking"), 1);
  release->notify();
  ASSERT_TRUE(finished->wait_for(60s));
  EXPECT_EQ(runtime_seen.load(), nullptr) << "a thread left behind still finds the runtime";
  // Its thread ends once the wake-up has found nothing to resume; the frame is not destroyed there.
  EXPECT_TRUE(movrel_desktop_lib::testing::eventually([] { return threads_named("t-blocking") == 0; }));
  EXPECT_FALSE(frame_gone);
}
