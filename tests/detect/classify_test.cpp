#include <gtest/gtest.h>

#include "detect/rules/classify.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

using api::types::AppSurface;
using api::types::CallApp;
using api::types::ExtraApp;
using api::types::Platform;

constexpr auto kMac = Platform::Mac;
const char* const kChrome = "com.google.Chrome";

ProcessObservation zoom(std::uint32_t pid, bool assertion, std::vector<std::string> titles = {}) {
  return {.bundle_id = "us.zoom.xos", .name = "zoom.us", .titles = std::move(titles), .pid = pid, .root = pid,
          .call_assertion = assertion};
}

ProcessObservation chrome(std::vector<TabStrip> strips, std::uint32_t root = 100, bool webrtc = true) {
  return {.bundle_id = kChrome, .name = "Google Chrome", .tab_strips = std::move(strips), .pid = root + 1,
          .root = root, .webrtc = webrtc, .browser = true};
}

TabStrip window(std::vector<std::string> tabs, std::optional<std::size_t> selected, std::uint32_t number = 0,
                std::string address = "") {
  return {.selected = selected, .window_title = "w", .address = std::move(address), .tabs = std::move(tabs),
          .window_number = number};
}

std::vector<DetectedCall> run(std::vector<ProcessObservation> obs, BrowserCallMemory& memory,
                              std::vector<ExtraApp> extra = {}, apps::KnownApps known = {}) {
  return classify_with_memory(obs, kMac, known, extra, memory);
}

TEST(ClassifyDesktop, ZoomSignalTitleAndSwitches) {
  BrowserCallMemory memory;
  auto calls = run({zoom(5, true, {"Zoom Workplace", "Design review - Zoom"}), zoom(6, true)}, memory);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (DetectedCall{.app_key = "us.zoom.xos", .app_label = "Zoom", .title = "Design review - Zoom",
                                    .title_key = "design review", .pid = 5, .app = CallApp::Zoom}));
  calls = run({zoom(5, true, {"Zoom"})}, memory);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, std::nullopt);

  EXPECT_TRUE(run({zoom(5, false, {"Design review - Zoom"})}, memory).empty());
  EXPECT_TRUE(run({zoom(5, true)}, memory, {}, {.zoom = false}).empty());
  const std::vector<ExtraApp> off{{kMac, "known:zoom", "", false}};
  EXPECT_TRUE(run({zoom(5, true)}, memory, off).empty());
  EXPECT_TRUE(unknown_mic_apps(std::vector{zoom(5, true)}, kMac, off).empty());
}

TEST(ClassifyDesktop, SignalsPerRowAndKeys) {
  BrowserCallMemory memory;
  const ProcessObservation slack{.bundle_id = "com.tinyspeck.slackmacgap", .name = "Slack", .pid = 3, .root = 3, .mic = true};
  const ProcessObservation teams_mic{.bundle_id = "com.microsoft.teams2", .name = "MSTeams", .pid = 4, .root = 4, .mic = true};
  const ProcessObservation webex_nameless{.name = "Meeting Center", .pid = 8, .root = 2, .call_assertion = true};
  const auto calls = run({slack, teams_mic, webex_nameless}, memory);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].app, CallApp::Webex);  // table order, not sample order
  EXPECT_EQ(calls[0].app_key, "Cisco-Systems.Spark");
  EXPECT_EQ(calls[0].pid, 2u);
  EXPECT_EQ(calls[1].app, CallApp::Slack);

  // Windows: every row's signal is the microphone, keys fall back to the program file.
  const ProcessObservation teams_win{.name = "ms-teams.exe", .pid = 4, .root = 4, .mic = true};
  const auto win = classify(std::vector{teams_win}, Platform::Windows, {}, {});
  ASSERT_EQ(win.size(), 1u);
  EXPECT_EQ(win[0].app_key, "ms-teams.exe");
}

TEST(ClassifyListed, DesktopAndBrowserEntries) {
  BrowserCallMemory memory;
  const ProcessObservation tool{.bundle_id = "com.acme.Call", .name = "AcmeCall", .pid = 7, .root = 7, .mic = true};
  const std::vector<ExtraApp> extra{{kMac, "com.acme.Call", "  ", true}, {kMac, kChrome, "Chrome calls", true}};
  auto calls = run({tool}, memory, extra);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (DetectedCall{.app_key = "com.acme.Call", .app_label = "AcmeCall", .pid = 7,
                                    .surface = AppSurface::Desktop, .app = CallApp::Other}));

  calls = run({chrome({window({"Mail"}, 0)})}, memory, extra);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (DetectedCall{.app_key = kChrome, .app_label = "Chrome calls", .pid = 100,
                                    .surface = AppSurface::Browser, .ask = true, .app = CallApp::Other}));
  calls = run({chrome({window({"Meet - abc-defg-hij"}, 0)})}, memory, extra);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app, CallApp::Meet);
  EXPECT_FALSE(calls[0].ask);

  EXPECT_TRUE(run({tool}, memory, {{kMac, "com.acme.Call", "Acme", false}}).empty());
  EXPECT_TRUE(run({chrome({window({"Mail"}, 0)})}, memory, extra, {.browser = false}).empty());
}

TEST(UnknownMicApps, OnlyUnlistedSignallingApps) {
  const ProcessObservation tool{.bundle_id = "com.acme.Call", .name = "AcmeCall", .pid = 7, .root = 7, .mic = true};
  const ProcessObservation quiet{.bundle_id = "com.acme.Other", .name = "Other", .pid = 8, .root = 8, .webrtc = true};
  const ProcessObservation nameless{.name = "tool", .pid = 9, .root = 9, .mic = true};
  const auto browser_idle = chrome({window({"Mail"}, 0)});
  const auto browser_meet = chrome({window({"Meet - abc-defg-hij"}, 0)}, 200);
  const std::vector obs{tool, tool, quiet, nameless, browser_idle, browser_meet};
  EXPECT_EQ(unknown_mic_apps(obs, kMac, {}), (std::vector<SeenApp>{{"com.acme.Call", "AcmeCall"},
                                                                   {kChrome, "Google Chrome"}}));
  const std::vector<ExtraApp> listed_off{{kMac, "com.acme.Call", "", false}};
  EXPECT_EQ(unknown_mic_apps(obs, kMac, listed_off).size(), 1u);
}

// Multi-sample scenarios of one browser.
class BrowserScenario : public ::testing::Test {
 protected:
  std::vector<DetectedCall> sample(std::vector<TabStrip> strips, std::vector<std::uint32_t> unread = {}) {
    auto o = chrome(std::move(strips));
    o.unread_windows = std::move(unread);
    return run({o}, memory);
  }
  const Remembered& entry() {
    auto* e = memory.find({kChrome, 100});
    if (e == nullptr) throw std::logic_error("no entry");
    return *e;
  }
  BrowserCallMemory memory;
};

TEST_F(BrowserScenario, TabSwitchKeepsTheCallUntilTheTabStopsBeingAMeeting) {
  auto calls = sample({window({"Meet - abc-defg-hij", "Mail"}, 0)});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].meeting, (MeetingRef{std::nullopt, "abc-defg-hij"}));
  // The user switches to the mail tab: the meeting tab is still a candidate.
  calls = sample({window({"Meet - abc-defg-hij", "Mail"}, 1)});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(entry().stale);
  // The meeting tab's title is no meeting title any more: lost, stale.
  calls = sample({window({"Meet", "Mail"}, 1)});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(entry().stale);
  // A stale entry is ignored by the window-title path.
  auto o = chrome({});
  o.titles = {"Mail - Google Chrome"};
  EXPECT_TRUE(run({o}, memory).empty());
}

TEST_F(BrowserScenario, MeetingAThenBInOneTab) {
  const auto a = window({"Meet - aaa-aaaa-aaa"}, 0, 0, "https://meet.google.com/aaa-aaaa-aaa");
  const auto b = window({"Meet - bbb-bbbb-bbb"}, 0, 0, "https://meet.google.com/bbb-bbbb-bbb");
  sample({a});
  auto calls = sample({b});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].meeting->id, "bbb-bbbb-bbb");
  EXPECT_EQ(entry().call.meeting->id, "aaa-aaaa-aaa");
  ASSERT_TRUE(entry().pending);
  // A in between confirms A and drops B.
  calls = sample({a});
  EXPECT_EQ(calls[0].meeting->id, "aaa-aaaa-aaa");
  EXPECT_FALSE(entry().pending);
  // B twice in a row replaces A.
  sample({b});
  calls = sample({b});
  EXPECT_EQ(calls[0].meeting->id, "bbb-bbbb-bbb");
  EXPECT_EQ(entry().call.meeting->id, "bbb-bbbb-bbb");
  EXPECT_FALSE(entry().pending);
}

TEST_F(BrowserScenario, RetainedWhileItsWindowIsUnread) {
  sample({window({"Mail"}, 0, 1), window({"Sync | Microsoft Teams"}, 0, 2)});
  EXPECT_EQ(entry().window_number, 2u);
  // Window 2's tabs were not read this time, but the window is still there.
  auto calls = sample({window({"Mail"}, 0, 1)}, {2});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app, CallApp::Teams);
  // Window 2 is gone.
  EXPECT_TRUE(sample({window({"Mail"}, 0, 1)}).empty());
  EXPECT_TRUE(entry().stale);
}

TEST_F(BrowserScenario, RetainedByStripCountWithoutWindowNumbers) {
  sample({window({"Mail"}, 0), window({"Sync | Microsoft Teams"}, 0)});
  EXPECT_EQ(entry().strips, 2u);
  EXPECT_EQ(sample({window({"Mail"}, 0)}).size(), 1u);
  EXPECT_TRUE(sample({window({"Mail"}, 0), window({"News"}, 0)}).empty());
}

TEST_F(BrowserScenario, PartialStripsUseWindowTitlesAndTheMemory) {
  sample({window({"Sync | Microsoft Teams"}, 0)});
  auto partial = window({"Mail"}, 0);
  partial.partial = true;
  // The remembered call has an identity: reported through the window-title path.
  auto calls = sample({window({"Other"}, 0), partial});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title_key, "sync");
  // Without a remembered identity the window titles decide.
  memory = {};
  auto o = chrome({partial});
  o.titles = {"Mail", "Design - Zoom - Google Chrome"};
  calls = run({o}, memory);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app, CallApp::Zoom);
  EXPECT_EQ(calls[0].title, "Design - Zoom - Google Chrome");
  EXPECT_EQ(calls[0].meeting, std::nullopt);
}

TEST_F(BrowserScenario, MemoryExpiresWithoutTheSignal) {
  sample({window({"Sync | Microsoft Teams"}, 0)});
  for (int i = 0; i < 7; ++i) run({chrome({}, 100, false)}, memory);
  EXPECT_EQ(entry().missed, 7u);
  // The signal returns after a gap: the entry is lapsed, so a background tab no longer confirms it.
  auto calls = sample({window({"Sync | Microsoft Teams", "Mail"}, 1)});
  EXPECT_TRUE(entry().lapsed);
  EXPECT_TRUE(calls.empty());
  calls = sample({window({"Sync | Microsoft Teams", "Mail"}, 0)});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(entry().lapsed);
  for (int i = 0; i < 8; ++i) run({chrome({}, 100, false)}, memory);
  EXPECT_TRUE(memory.entries().empty());
}

// One sample without the browser's call signal is a blip; two in a row are a lapse, after which a
// background tab no longer confirms the remembered call.
TEST_F(BrowserScenario, OneMissedSampleDoesNotLapseTheRememberedCallTwoDo) {
  for (const std::uint32_t missed : {1u, 2u}) {
    SCOPED_TRACE(missed);
    memory = {};
    sample({window({"Sync | Microsoft Teams"}, 0)});
    for (std::uint32_t i = 0; i < missed; ++i) run({chrome({}, 100, false)}, memory);
    const auto calls = sample({window({"Sync | Microsoft Teams", "Mail"}, 1)});
    EXPECT_EQ(entry().lapsed, missed == 2);
    EXPECT_EQ(calls.size(), missed == 2 ? 0u : 1u);
  }
}

TEST_F(BrowserScenario, TwoBrowsersAtOnce) {
  auto safari = chrome({window({"Design - Zoom"}, 0)}, 300);
  safari.bundle_id = "com.apple.Safari";
  const auto calls = run({chrome({window({"Meet - abc-defg-hij"}, 0)}), safari}, memory);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].app, CallApp::Meet);
  EXPECT_EQ(calls[0].pid, 100u);
  EXPECT_EQ(calls[1].app, CallApp::Zoom);
  EXPECT_EQ(calls[1].app_key, "com.apple.Safari");
  EXPECT_EQ(memory.entries().size(), 2u);
}

TEST_F(BrowserScenario, ShorterNameOfTheSameMeetingWins) {
  sample({window({"Weekly sync planning | Microsoft Teams"}, 0)});
  const auto calls = sample({window({"Weekly sync | Microsoft Teams"}, 0)});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title_key, "weekly sync");
  EXPECT_EQ(calls[0].meeting->title_key, "weekly sync");
  EXPECT_EQ(calls[0].title, "Weekly sync | Microsoft Teams");
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::rules
