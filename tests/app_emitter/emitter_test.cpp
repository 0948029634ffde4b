// The snapshot emitter on a manual timer: how bursts settle, how often it rebuilds, and that only
// changes reach the windows, the tray and the badge.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "app/emitter.hpp"
#include "support/eventually.hpp"
#include "support/timer/manual_timer.hpp"

namespace movrel_desktop_lib::app {
namespace {

using testing::eventually;
using tray::snapshot::AppSnapshot;

class EmitterTest : public ::testing::Test {
 protected:
  void start() {
    EmitterParts parts;
    parts.ui_changed = ui;
    parts.queue_changed = queue;
    parts.build = [this] {
      ++builds;
      if (fail_build.exchange(false)) throw std::runtime_error("broken");
      AppSnapshot s;
      s.status = tray::snapshot::RecordingStatus{.elapsed_sec = elapsed.load()};
      return s;
    };
    parts.send = [this](const AppSnapshot&) -> std::expected<void, std::string> {
      ++sends;
      if (refuse_send.exchange(false)) return std::unexpected("no window");
      return {};
    };
    parts.hooks.tray = [this](const AppSnapshot&) { ++trays; };
    parts.hooks.badge = [this](AppSnapshot) { ++badges; };
    parts.timer = timer;
    tasks.spawn(emit_snapshots(std::move(parts)), "emitter");
  }

  std::uint64_t now() const { return timer->now_ms(); }
  // The emitter sleeps until exactly `at`.
  bool sleeps_until(std::uint64_t at) const {
    return eventually([&] { return timer->waits_until(at); });
  }
  // The emitter is back at its wait, with a fresh timer from now.
  bool idle() const { return sleeps_until(now() + 5'000); }

  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  std::shared_ptr<testing::ManualTimer> timer = std::make_shared<testing::ManualTimer>(clock);
  std::shared_ptr<base::Notify> ui = std::make_shared<base::Notify>();
  std::shared_ptr<base::Notify> queue = std::make_shared<base::Notify>();
  std::atomic<int> builds{0}, sends{0}, trays{0}, badges{0};
  std::atomic<std::uint64_t> elapsed{0};
  std::atomic<bool> fail_build{false}, refuse_send{false};
  base::rt::Runtime tasks{{.name = "emitter-test"}};
};

TEST_F(EmitterTest, ABurstOfUiSignalsCostsOneBuildAfterTheSettleAndAtMostOneMore) {
  start();
  ASSERT_TRUE(idle());
  const std::uint64_t t0 = now();
  for (int i = 0; i < 20; ++i) ui->notify();
  ASSERT_TRUE(sleeps_until(t0 + 100));
  EXPECT_EQ(builds.load(), 0);
  timer->advance(100);
  ASSERT_TRUE(eventually([&] { return sends.load() == 1 && badges.load() == 1; }));
  EXPECT_EQ(builds.load(), 1);
  // A signal that came while settling leaves one more pass behind, no further one.
  ASSERT_TRUE(eventually([&] { return timer->waits_until(t0 + 200) || timer->waits_until(t0 + 5'100); }));
  if (timer->waits_until(t0 + 200)) {
    timer->advance(100);
    ASSERT_TRUE(idle());
    EXPECT_EQ(builds.load(), 2);
  }
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(trays.load(), 1);
}

TEST_F(EmitterTest, WithoutSignalsItRebuildsEveryFiveSecondsAndSendsOnlyChanges) {
  start();
  for (int pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(idle());
    timer->advance(4'999);
    EXPECT_EQ(builds.load(), pass - 1);
    timer->advance(1);
    ASSERT_TRUE(eventually([&] { return builds.load() == pass; }));
  }
  ASSERT_TRUE(idle());
  // The first build went out; the two equal ones touched nothing.
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(trays.load(), 1);
  EXPECT_EQ(badges.load(), 1);

  elapsed = 1;  // a recording's clock moved on
  timer->advance(5'000);
  ASSERT_TRUE(eventually([&] { return badges.load() == 2; }));
  EXPECT_EQ(sends.load(), 2);
  EXPECT_EQ(trays.load(), 2);
}

TEST_F(EmitterTest, QueueProgressSettlesForLongerBeforeTheBuild) {
  start();
  ASSERT_TRUE(idle());
  const std::uint64_t t0 = now();
  queue->notify();
  ASSERT_TRUE(sleeps_until(t0 + 1'100));
  timer->advance(1'099);
  EXPECT_EQ(builds.load(), 0);
  timer->advance(1);
  ASSERT_TRUE(eventually([&] { return builds.load() == 1; }));
}

TEST_F(EmitterTest, AFailedBuildOrSendKeepsTheComparisonHonest) {
  start();
  ASSERT_TRUE(idle());
  refuse_send = true;
  timer->advance(5'000);  // first build: the shell refuses, the tray and badge follow anyway
  ASSERT_TRUE(eventually([&] { return badges.load() == 1; }));
  EXPECT_EQ(trays.load(), 1);

  ASSERT_TRUE(idle());
  fail_build = true;
  timer->advance(5'000);
  ASSERT_TRUE(eventually([&] { return builds.load() == 2; }));
  ASSERT_TRUE(idle());
  timer->advance(5'000);  // equal to the refused one, which counts as sent
  ASSERT_TRUE(eventually([&] { return builds.load() == 3; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(badges.load(), 1);
}

}  // namespace
}  // namespace movrel_desktop_lib::app
