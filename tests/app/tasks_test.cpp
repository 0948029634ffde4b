// The settings task's rhythm and its poke, and the attention hand-over of the permission watch.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "app/poke.hpp"
#include "app/tasks.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::app {
namespace {

using namespace std::chrono_literals;
using movrel_desktop_lib::testing::eventually;
using tray::snapshot::Attention;

struct Enough {};

TEST(SettingsTask, BacksOffFromFiveSecondsToTheQuietPeriodAndResetsAfterASuccess) {
  // Ten failures, one success, one failure.
  std::vector<bool> outcomes(10, false);
  outcomes.push_back(true);
  outcomes.push_back(false);
  std::size_t calls = 0;
  RefreshFn refresh = [&]() -> std::optional<std::string> {
    const bool ok = outcomes.at(calls++);
    return ok ? std::nullopt : std::optional<std::string>("network");
  };
  std::vector<long> waits;
  PauseFn pause = [&](std::chrono::seconds wait) -> base::rt::Task<void> {
    waits.push_back(static_cast<long>(wait.count()));
    if (waits.size() == outcomes.size()) throw Enough{};
    co_return;
  };
  base::log::Capture log;
  base::rt::Runtime tasks(base::rt::Options{.name = "settings-test"});
  EXPECT_THROW(tasks.block_on(settings_task(refresh, pause)), Enough);
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 900, 900, 900, 5}));
  EXPECT_TRUE(log.has("the settings could not be read: network"));
}

TEST(SettingsTask, APokeEndsTheQuietPeriodAtOnceEvenWhenGivenBeforeTheWait) {
  auto poke = std::make_shared<SettingsPoke>();
  std::atomic<int> refreshes = 0;
  RefreshFn refresh = [&]() -> std::optional<std::string> {
    ++refreshes;
    return std::nullopt;
  };
  PauseFn pause = [poke](std::chrono::seconds wait) -> base::rt::Task<void> {
    (void)co_await base::rt::race(poke->wait(), base::rt::sleep_for(wait));
  };
  base::rt::Runtime tasks(base::rt::Options{.name = "settings-test"});
  (void)tasks.spawn(settings_task(refresh, pause), "settings-sync");
  ASSERT_TRUE(eventually([&] { return refreshes == 1; }));
  poke->poke();
  ASSERT_TRUE(eventually([&] { return refreshes == 2; }));
  tasks.shutdown();
}

TEST(AttentionHandOver, TheFirstListAlwaysGoesOverAndLaterOnesOnlyWhenChanged) {
  AttentionHandOver hand_over;
  std::vector<std::vector<Attention>> handed;
  auto hand = [&](std::vector<Attention> lines) { handed.push_back(std::move(lines)); };
  const std::vector<Attention> none;
  const std::vector<Attention> two{Attention::FirstRunPending, Attention::CallAudioDenied};
  const std::vector<Attention> swapped{Attention::CallAudioDenied, Attention::FirstRunPending};
  EXPECT_TRUE(hand_over.offer(none, hand));
  EXPECT_FALSE(hand_over.offer(none, hand));
  EXPECT_TRUE(hand_over.offer(two, hand));
  EXPECT_FALSE(hand_over.offer(two, hand));
  EXPECT_TRUE(hand_over.offer(swapped, hand));  // order counts
  EXPECT_EQ(handed, (std::vector<std::vector<Attention>>{none, two, swapped}));
}

}  // namespace
}  // namespace movrel_desktop_lib::app
