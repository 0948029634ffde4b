// The update driver on a manual clock with a fake backend and a scripted install gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/rt.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"
#include "support/timer/manual_timer.hpp"
#include "update/driver.hpp"

namespace movrel_desktop_lib::update {
namespace {

using namespace std::chrono_literals;
using base::rt::Task;

using testing::eventually;

using testing::ManualTimer;

class FakeBackend final : public UpdateBackend {
 public:
  explicit FakeBackend(std::shared_ptr<ManualTimer> timer) : timer_(std::move(timer)) {}

  Task<BackendResult<std::optional<std::string>>> check() override {
    ++checks;
    if (check_hangs) co_await timer_->sleep_until(std::numeric_limits<std::uint64_t>::max());
    std::lock_guard lock(mu);
    co_return check_answer;
  }
  Task<BackendResult<void>> download() override {
    ++downloads;
    if (download_ms > 0) co_await timer_->sleep_until(timer_->now_ms() + download_ms);
    co_return BackendResult<void>{};
  }
  Task<BackendResult<void>> install() override {
    ++installs;
    std::lock_guard lock(mu);
    co_return install_answer;
  }

  std::mutex mu;
  BackendResult<std::optional<std::string>> check_answer = std::optional<std::string>();
  BackendResult<void> install_answer;
  std::atomic<bool> check_hangs{false};
  std::atomic<std::uint64_t> download_ms{0};
  std::atomic<int> checks{0}, downloads{0}, installs{0};

 private:
  std::shared_ptr<ManualTimer> timer_;
};

Task<InstallGate> answer_gate(bool hold) { co_return InstallGate{.session_unsettled = hold}; }

constexpr std::uint64_t kSixHours = 21'600'000;

class DriverTest : public ::testing::Test {
 protected:
  // A bounded mailbox lets the test's blocking send prove that the driver took the request before.
  // `waiting`: requests already in the mailbox when the driver starts; `pick`: which of the
  // sources ready together the driver takes (default: at random).
  void start(std::size_t mailbox_capacity = 0, std::vector<Reason> waiting = {},
             std::function<std::size_t(std::size_t)> pick = {}) {
    auto [tx, rx] = mailbox_capacity > 0 ? base::Channel<Reason>::bounded(mailbox_capacity)
                                         : base::Channel<Reason>::unbounded();
    for (const Reason r : waiting) ASSERT_TRUE(tx.try_send(r));
    handle.emplace(UpdateHandle{tx, std::make_shared<const std::string>("1.0.8"), installing});
    GateFn gate = [this] {
      seen_installing.push_back(installing->load());
      ++gate_asks;
      return answer_gate(hold.load());
    };
    StateSink sink = [this](const UpdateState& s) {
      std::lock_guard lock(mu);
      states.push_back(s);
    };
    driver = std::make_unique<Driver>(
        Driver::Deps{backend, gate, sink, clock, timer, "1.0.8", std::move(rx), installing, std::move(pick)});
    t0 = clock->mono_ms();
    rt.spawn(driver->run(), "update-driver");
  }
  std::vector<UpdateState> seen() {
    std::lock_guard lock(mu);
    return states;
  }
  // The driver has handled everything and waits for the next event at `ms`.
  void settle_until(std::uint64_t ms) { ASSERT_TRUE(eventually([&] { return timer->waits_until(ms); })) << ms - t0; }
  std::uint64_t now() const { return clock->mono_ms(); }

  base::log::Capture log;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>(clock);
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(timer);
  std::shared_ptr<std::atomic<bool>> installing = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> hold{false};
  std::atomic<int> gate_asks{0};
  std::vector<bool> seen_installing;  // written on the driver's task only
  std::mutex mu;
  std::vector<UpdateState> states;
  std::optional<UpdateHandle> handle;
  std::uint64_t t0 = 0;
  std::unique_ptr<Driver> driver;
  base::rt::Runtime rt;  // shut down before the driver goes
};

TEST_F(DriverTest, LaunchCheckThenEverySixHoursAndAPersonSeesEachStep) {
  start();
  settle_until(t0 + kSixHours);
  EXPECT_TRUE(log.has("update check (launch): 1.0.8 is the newest", "movrel_desktop_lib::update"));
  EXPECT_EQ(seen(), (std::vector<UpdateState>{{UpdateKind::up_to_date, "1.0.8"}}));

  timer->advance(kSixHours + 5'000);  // a late tick moves the following ones
  settle_until(t0 + 2 * kSixHours + 5'000);
  EXPECT_TRUE(log.has("update check (schedule): 1.0.8 is the newest"));
  EXPECT_EQ(backend->checks, 2);

  for (int round = 0; round < 2; ++round) {
    handle->ask(Reason::person);
    ASSERT_TRUE(eventually([&] { return seen().size() == 3u + 2u * round; }));
  }
  EXPECT_EQ(seen(), (std::vector<UpdateState>{{UpdateKind::up_to_date, "1.0.8"},
                                              {UpdateKind::checking, std::nullopt},
                                              {UpdateKind::up_to_date, "1.0.8"},
                                              {UpdateKind::checking, std::nullopt},
                                              {UpdateKind::up_to_date, "1.0.8"}}));
}

TEST_F(DriverTest, APersonAskingAsTheSixHourTickComesGetsThatOneCheck) {
  // The tick and the request are ready together and the tick is taken: its check is the person's.
  start(0, {Reason::person}, [](std::size_t) { return std::size_t{0}; });
  settle_until(t0 + kSixHours);
  EXPECT_EQ(backend->checks, 1);
  EXPECT_EQ(seen(), (std::vector<UpdateState>{{UpdateKind::checking, std::nullopt}, {UpdateKind::up_to_date, "1.0.8"}}));
  EXPECT_TRUE(log.has("update check (launch): 1.0.8 is the newest"));
}

TEST_F(DriverTest, WakesGiveOneCheckAndTheTenMinuteRuleHoldsToTheMillisecond) {
  start();
  settle_until(t0 + kSixHours);
  handle->ask(Reason::wake);
  settle_until(t0 + 60'000);
  timer->advance(20'000);
  const std::size_t waits = timer->begun(t0 + 60'000);
  handle->ask(Reason::wake);  // leaves the first deadline as it is
  ASSERT_TRUE(eventually([&] { return timer->begun(t0 + 60'000) > waits && timer->waits_until(t0 + 60'000); }));
  timer->advance(40'000);
  ASSERT_TRUE(eventually([&] { return backend->checks == 2; }));
  settle_until(t0 + kSixHours);
  EXPECT_TRUE(log.has("update check (wake): 1.0.8 is the newest"));
  const std::uint64_t last = now();

  // 570,000 ms later the wake's check is skipped with the minutes in the log.
  timer->advance(510'000);
  handle->ask(Reason::wake);
  settle_until(now() + 60'000);
  timer->advance(60'000);
  ASSERT_TRUE(eventually([&] { return log.has("update check (wake): skipped, the last check was 9 min ago"); }));

  // A wake request behind each request proves that the request before it was handled.
  auto handled = [&](Reason reason) {
    handle->ask(reason);
    handle->ask(Reason::wake);
    settle_until(now() + 60'000);
  };
  timer->advance(last + 599'999 - now());
  handled(Reason::app_outdated);
  EXPECT_EQ(backend->checks, 2);  // skipped, without a line
  timer->advance(1);
  handle->ask(Reason::app_outdated);
  ASSERT_TRUE(eventually([&] { return log.has("update check (app_outdated): 1.0.8 is the newest"); }));
  EXPECT_EQ(backend->checks, 3);
}

TEST_F(DriverTest, AWakeCheckThatFailsDoesNotCount) {
  {
    std::lock_guard lock(backend->mu);
    backend->check_answer = std::unexpected(std::string("https://feed.example/m.json: refused"));
  }
  start();
  settle_until(t0 + kSixHours);
  handle->ask(Reason::wake);
  settle_until(t0 + 60'000);
  timer->advance(60'000);
  // A request during the check would be dropped: ask once the check has ended.
  ASSERT_TRUE(eventually([&] { return log.has("update check (wake): failed: <feed> refused"); }));
  handle->ask(Reason::app_outdated);
  ASSERT_TRUE(eventually([&] { return log.has("update check (app_outdated): failed: <feed> refused"); }));
  EXPECT_TRUE(seen().empty());  // nobody asked: failures only reach the log
}

TEST_F(DriverTest, ACheckEndsAfterThirtySeconds) {
  backend->check_hangs = true;
  start();
  settle_until(t0 + 30'000);
  timer->advance(30'000);
  ASSERT_TRUE(eventually([&] { return log.has("update check (launch): failed: timed out after 30 s"); }));
  settle_until(t0 + kSixHours);
  handle->ask(Reason::person);
  settle_until(now() + 30'000);
  timer->advance(30'000);
  ASSERT_TRUE(eventually([&] { return log.has("update check (person): failed: timed out after 30 s"); }));
  ASSERT_TRUE(eventually([&] { return seen().size() == 2u; }));
  EXPECT_EQ(seen(), (std::vector<UpdateState>{{UpdateKind::checking, std::nullopt},
                                              {UpdateKind::check_failed, std::nullopt}}));
}

TEST_F(DriverTest, APersonsRequestDuringADownloadIsDropped) {
  {
    std::lock_guard lock(backend->mu);
    backend->check_answer = std::optional<std::string>("1.0.9");
  }
  backend->download_ms = 5'000;
  start(1);
  settle_until(t0 + 5'000);  // the download waits
  auto tx = handle->sender;
  ASSERT_TRUE(tx.send(Reason::person));
  ASSERT_TRUE(tx.send(Reason::wake));
  // Each send waits for room: the one before was taken, and so everything before that was handled.
  ASSERT_TRUE(tx.send(Reason::wake));
  ASSERT_TRUE(tx.send(Reason::wake));
  timer->advance(5'000);
  ASSERT_TRUE(eventually([&] { return backend->installs == 1; }));
  settle_until(t0 + 60'000);  // the wake, and so the person before it, came in during the download
  EXPECT_EQ(seen(), (std::vector<UpdateState>{{UpdateKind::downloading, "1.0.9"}, {UpdateKind::installing, "1.0.9"}}));
  EXPECT_EQ(backend->checks, 1);
  EXPECT_TRUE(log.has("update 1.0.9 is downloaded"));
  EXPECT_TRUE(log.has("installing update 1.0.9"));
  EXPECT_TRUE(installing->load());  // stays set until the restart
}

TEST_F(DriverTest, AHeldInstallIsShownAndRetriedEveryThirtySeconds) {
  {
    std::lock_guard lock(backend->mu);
    backend->check_answer = std::optional<std::string>("1.0.9");
  }
  hold = true;
  start();
  // After the cycle's attempt the 30-s timer, not listened to until now, ticks at once.
  ASSERT_TRUE(eventually([&] { return gate_asks == 2; }));
  settle_until(t0 + 30'000);
  EXPECT_FALSE(installing->load());
  EXPECT_EQ(seen(), (std::vector<UpdateState>{{UpdateKind::downloading, "1.0.9"}, {UpdateKind::ready_after_call, "1.0.9"}}));
  timer->advance(29'999);
  settle_until(t0 + 30'000);
  EXPECT_EQ(gate_asks, 2);
  timer->advance(1);
  settle_until(t0 + 60'000);
  EXPECT_EQ(gate_asks, 3);
  EXPECT_EQ(backend->installs, 0);

  // The feed offers the pending version again: no second download.
  handle->ask(Reason::person);
  ASSERT_TRUE(eventually([&] { return gate_asks == 4; }));
  EXPECT_EQ(backend->downloads, 1);

  hold = false;
  timer->advance(30'000);
  ASSERT_TRUE(eventually([&] { return backend->installs == 1; }));
  EXPECT_EQ(seen().back(), (UpdateState{UpdateKind::installing, "1.0.9"}));
  EXPECT_TRUE(std::all_of(seen_installing.begin(), seen_installing.end(), [](bool b) { return b; }));  // set for each question
}

TEST_F(DriverTest, AFailedInstallIsReportedAndTheNextCheckDownloadsAgain) {
  {
    std::lock_guard lock(backend->mu);
    backend->check_answer = std::optional<std::string>("1.0.9");
    backend->install_answer = std::unexpected(std::string("no room at https://feed.example/p.tar.gz"));
  }
  start();
  ASSERT_TRUE(eventually([&] { return backend->installs == 1; }));
  settle_until(t0 + kSixHours);
  EXPECT_TRUE(log.has("update 1.0.9 could not be installed: no room at <feed>"));
  EXPECT_FALSE(installing->load());
  EXPECT_EQ(seen(), (std::vector<UpdateState>{{UpdateKind::downloading, "1.0.9"},
                                              {UpdateKind::installing, "1.0.9"},
                                              {UpdateKind::failed, "1.0.9"}}));
  handle->ask(Reason::person);
  ASSERT_TRUE(eventually([&] { return backend->downloads == 2; }));
  ASSERT_TRUE(eventually([&] { return backend->installs == 2; }));
}

}  // namespace
}  // namespace movrel_desktop_lib::update
