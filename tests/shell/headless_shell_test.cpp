#include "shell/headless/headless_shell.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/thread.hpp"
#include "shell/fixtures.hpp"

namespace movrel_desktop_lib::shell {
namespace {

using testing::kTinyPng;
using testing::two_windows;

HeadlessShell::Options options() { return {.windows = two_windows()}; }

TEST(HeadlessShellWindows, OperationsChangeTheModelAndAreRecorded) {
  HeadlessShell shell(options());
  shell.set_monitors({Monitor{"m", {{0, 0}, {2880, 1800}}, {{0, 50}, {2880, 1750}}, 2.0}});
  ASSERT_TRUE(shell.show("tray"));
  ASSERT_TRUE(shell.focus("tray"));
  ASSERT_TRUE(shell.set_size("tray", {340, 900}));  // capped at the window's maximum height
  ASSERT_TRUE(shell.set_position("tray", {100, 60}));
  ASSERT_TRUE(shell.show("ask"));
  ASSERT_TRUE(shell.focus("ask"));  // never takes focus
  ASSERT_TRUE(shell.hide("ask"));

  const auto tray = *shell.window("tray");
  EXPECT_TRUE(tray.visible);
  EXPECT_TRUE(tray.focused);
  EXPECT_EQ(tray.size, (LogicalSize{340, 560}));
  EXPECT_EQ(*shell.outer_size("tray"), (PhysicalSize{680, 1120}));
  EXPECT_EQ(shell.current_monitor("tray")->value().name, "m");
  EXPECT_FALSE(shell.window("ask")->visible);
  EXPECT_FALSE(shell.window("ask")->focused);
  EXPECT_EQ(shell.ops(), (std::vector<std::string>{"show tray", "focus tray", "set_size tray 340x900",
                                                   "set_position tray 100,60", "show ask", "focus ask",
                                                   "hide ask", "outer_size tray", "current_monitor tray"}));
}

TEST(HeadlessShellWindows, FailuresAreReportedWithTheirText) {
  HeadlessShell shell(options());
  auto missing = shell.show("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no window nope");

  shell.fail("show", ShellError{ShellError::Kind::Platform, "the display went away"});
  auto failed = shell.show("tray");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the display went away");
  EXPECT_FALSE(shell.window("tray")->visible);
  shell.fail("show", std::nullopt);
  EXPECT_TRUE(shell.show("tray"));

  shell.set_monitors({});
  EXPECT_EQ(*shell.primary_monitor(), std::nullopt);
  EXPECT_EQ(*shell.current_monitor("tray"), std::nullopt);
}

TEST(HeadlessShellWindows, WindowEventsRunOnTheMainThreadAndCloseNeverDestroys) {
  HeadlessShell shell(options());
  std::vector<std::string> seen;
  std::atomic<bool> all_on_main = true;
  ASSERT_TRUE(shell.on_window_event("tray", [&](WindowEvent& e) {
    all_on_main = all_on_main && shell.on_main_thread();
    if (e.kind == WindowEvent::Kind::CloseRequested) {
      seen.push_back("close");
      e.prevent_close();
    } else if (e.kind == WindowEvent::Kind::FocusLost) {
      seen.push_back("blur");
    } else {
      seen.push_back("moved " + std::to_string(e.position.x) + "," + std::to_string(e.position.y));
    }
  }));
  // A second handler adds to the first instead of replacing it.
  ASSERT_TRUE(shell.on_window_event("tray", [&](WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested) seen.push_back("close seen again");
  }));
  ASSERT_TRUE(shell.show("tray"));
  ASSERT_TRUE(shell.show("ask"));
  EXPECT_TRUE(shell.request_close("tray"));
  EXPECT_TRUE(shell.window("tray")->visible);  // prevented: stays as it was
  EXPECT_FALSE(shell.request_close("ask"));
  EXPECT_FALSE(shell.window("ask")->visible);  // not prevented: hidden, still there
  EXPECT_TRUE(shell.has_window("ask"));
  shell.lose_focus("tray");
  shell.user_moves("tray", {-5, 7});
  EXPECT_EQ(seen, (std::vector<std::string>{"close", "close seen again", "blur", "moved -5,7"}));
  EXPECT_TRUE(all_on_main);
}

TEST(HeadlessShellEvents, EachPageGetsItsSubscribedEventsInOrderAsExactJson) {
  HeadlessShell shell(options());
  EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"plugin:event|listen","args":{"event":"snapshot","handler":7}})"),
            R"({"ok":true,"value":7})");
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"plugin:event|listen","args":{"event":"window-visibility","handler":2}})"),
            R"({"ok":true,"value":2})");

  base::json::Value snap = base::json::Value::object();
  snap["status"] = "idle";
  snap["n"] = 1;
  ASSERT_TRUE(shell.emit("snapshot", snap));
  snap["n"] = 2;
  ASSERT_TRUE(shell.emit("snapshot", snap));
  base::json::Value vis = base::json::Value::object();
  vis["label"] = "ask";
  vis["visible"] = true;
  ASSERT_TRUE(shell.emit_to("ask", "window-visibility", vis));
  EXPECT_FALSE(shell.emit_to("nope", "window-visibility", vis));
  shell.drain();

  EXPECT_EQ(shell.emitted(),
            (std::vector<HeadlessShell::Emitted>{{std::nullopt, "snapshot", R"({"status":"idle","n":1})"},
                                                 {std::nullopt, "snapshot", R"({"status":"idle","n":2})"},
                                                 {"ask", "window-visibility", R"({"label":"ask","visible":true})"}}));
  EXPECT_EQ(shell.delivered("tray"),
            (std::vector<std::string>{R"({"event":"snapshot","id":7,"payload":{"status":"idle","n":1}})",
                                      R"({"event":"snapshot","id":7,"payload":{"status":"idle","n":2}})"}));
  EXPECT_EQ(shell.delivered("ask"),
            (std::vector<std::string>{R"({"event":"window-visibility","id":2,"payload":{"label":"ask","visible":true}})"}));

  EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"plugin:event|unlisten","args":{"event":"snapshot","eventId":7}})"),
            R"({"ok":true,"value":null})");
  ASSERT_TRUE(shell.emit("snapshot", snap));
  shell.drain();
  EXPECT_EQ(shell.delivered("tray").size(), 2u);
}

TEST(HeadlessShellCommands, RoundTripThroughADispatcherThatAnswersLater) {
  HeadlessShell shell(options());
  std::vector<std::jthread> workers;
  shell.set_command_handler([&](Invocation& call) {
    if (call.name != "get_snapshot" && call.name != "forget") return false;
    if (call.name == "forget") {
      Invocation dropped = std::move(call);
      return true;
    }
    auto taken = std::make_shared<Invocation>(std::move(call));
    workers.push_back(base::spawn_named("answer", [taken] {
      base::json::Value v = base::json::Value::object();
      v["label"] = taken->label;
      v["args"] = *base::json::parse(taken->args);
      taken->reply.ok(v);
    }));
    return true;
  });
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"get_snapshot","args":{"b":1,"a":2}})"),
            R"({"ok":true,"value":{"label":"ask","args":{"b":1,"a":2}}})");
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"get_snapshot"})"),
            R"({"ok":true,"value":{"label":"ask","args":{}}})");
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"no_such"})"), R"({"ok":false,"error":"Command no_such not found"})");
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"forget"})"),
            R"({"ok":false,"error":"the command ended without an answer"})");
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"x","cmd":"y"})"),
            R"({"ok":false,"error":"invalid message: duplicate field `cmd`"})");
}

TEST(HeadlessShellCommands, ShellCommandsFollowTheGrant) {
  HeadlessShell shell(options());
  ASSERT_TRUE(shell.show("tray"));
  EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"plugin:window|is_visible"})"), R"({"ok":true,"value":true})");
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"plugin:window|is_visible"})"), R"({"ok":true,"value":false})");
  EXPECT_EQ(shell.page_invoke("ask", R"({"cmd":"plugin:window|start_dragging"})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(shell.ops().back(), "start_dragging ask");

  const auto before = shell.ops().size();
  EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"plugin:window|hide"})"),
            R"({"ok":false,"error":"plugin:window|hide not allowed on window \"tray\""})");
  EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"plugin:event|emit","args":{"event":"snapshot"}})"),
            R"({"ok":false,"error":"plugin:event|emit not allowed on window \"tray\""})");
  EXPECT_EQ(shell.ops().size(), before);
  EXPECT_TRUE(shell.window("tray")->visible);
}

TEST(HeadlessShellCommands, APageOfAnotherOriginCanInvokeNothing) {
  HeadlessShell shell(options());
  std::atomic<int> handled = 0;
  shell.set_command_handler([&](Invocation& call) {
    ++handled;
    call.reply.ok(nullptr);
    return true;
  });
  for (const char* uri : {"https://example.com/", "app://localhost.example.com/index.html", "app://localhostx/",
                          "app://localhost:8080/index.html", "app://other/index.html", "about:blank", ""}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"get_snapshot"})", uri),
              R"({"ok":false,"error":"get_snapshot not allowed on window \"tray\""})");
    EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"plugin:event|listen","args":{"event":"snapshot","handler":1}})", uri),
              R"({"ok":false,"error":"plugin:event|listen not allowed on window \"tray\""})");
  }
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(shell.page_invoke("tray", R"({"cmd":"get_snapshot"})", "app://localhost/index.html?x#y"),
            R"({"ok":true,"value":null})");
}

// The program's own headless shell runs for hours: an hour of a recording's once-a-second snapshot
// and tray title leaves nothing behind, while pages still get their events.
TEST(HeadlessShellEvents, WithoutHistoryAnHourOfSnapshotsKeepsNothing) {
  auto o = options();
  o.history = false;
  HeadlessShell shell(o);
  ASSERT_TRUE(shell.create_tray({"movrel", kTinyPng, "Movrel", true}, {}));
  base::json::Value snap = base::json::Value::object();
  snap["padding"] = std::string(2000, 'x');
  for (int second = 0; second < 3600; ++second) {
    snap["elapsed"] = second;
    ASSERT_TRUE(shell.emit("snapshot", snap));
    ASSERT_TRUE(shell.set_tray_title("movrel", std::to_string(second)));
  }
  shell.drain();
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_TRUE(shell.ops().empty());
  EXPECT_EQ(shell.tray()->title, "3599");
}

TEST(HeadlessShellTray, IconIsDecodedAndClicksReachTheHandler) {
  HeadlessShell shell(options());
  auto bad = shell.create_tray({"movrel", "not a png", "Movrel", true}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ShellError::Kind::Image);
  EXPECT_FALSE(shell.has_tray("movrel"));

  std::vector<TrayEvent::Button> clicks;
  ASSERT_TRUE(shell.create_tray({"movrel", kTinyPng, "Movrel", true},
                                [&](const TrayEvent& e) { clicks.push_back(e.button); }));
  EXPECT_TRUE(shell.has_tray("movrel"));
  EXPECT_EQ(shell.tray()->icon_width, 3);
  EXPECT_EQ(*shell.tray_rect("movrel"), std::nullopt);
  ASSERT_TRUE(shell.set_tray_title("movrel", "7:05"));
  ASSERT_TRUE(shell.set_tray_tooltip("movrel", "Recording"));
  EXPECT_FALSE(shell.set_tray_icon("movrel", "junk"));
  EXPECT_EQ(shell.set_tray_tooltip("other", "x").error().message(), "no tray icon other");
  EXPECT_EQ(shell.tray()->title, "7:05");
  EXPECT_EQ(shell.tray()->tooltip, "Recording");

  const PhysicalRect icon{{600, 0}, {24, 24}};
  shell.click_tray({TrayEvent::Kind::Click, TrayEvent::Button::Right, TrayEvent::ButtonState::Up, {610, 10}, icon});
  EXPECT_EQ(clicks, (std::vector<TrayEvent::Button>{TrayEvent::Button::Right}));
  EXPECT_EQ(*shell.tray_rect("movrel"), icon);

  EXPECT_FALSE(shell.tray_center_position("tray"));  // the positioner has seen no icon yet
  shell.positioner_tray_event(icon);
  EXPECT_EQ(*shell.tray_center_position("tray"), (PhysicalPosition{442, 24}));
}

TEST(HeadlessShellLifetime, ExitRunsItsHandlersOnTheMainThreadThenEverythingStops) {
  HeadlessShell shell(options());
  std::atomic<int> seen_code = -1;
  std::atomic<bool> on_main = false;
  shell.on_exit_requested([&](int code) {
    seen_code = code;
    on_main = shell.on_main_thread();
  });
  std::jthread asker([&] { shell.exit(3); });
  EXPECT_EQ(shell.run(), 3);
  EXPECT_EQ(seen_code, 3);
  EXPECT_TRUE(on_main);
  auto late = shell.show("tray");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ShellError::Kind::NotRunning);
  EXPECT_FALSE(shell.post([] {}));
}

TEST(HeadlessShellLifetime, PostedWorkRunsInOrderOnTheMainThread) {
  HeadlessShell shell(options());
  std::vector<int> order;
  std::atomic<bool> all_on_main = true;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(shell.post([&, i] {
      order.push_back(i);
      all_on_main = all_on_main && shell.on_main_thread();
    }));
  }
  shell.drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_main);
  shell.fail("post", ShellError{ShellError::Kind::NotRunning, {}});
  EXPECT_FALSE(shell.post([] {}));
}

}  // namespace
}  // namespace movrel_desktop_lib::shell
