#include "command_grant/command_grant.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace movrel_desktop_lib::command_grant {
namespace {

const char* const kLabels[] = {"tray", "sign-in", "first-run", "settings", "ask", "badge"};

TEST(CommandGrant, TheFourShellCommandsRunForEachOfTheSixWindows) {
  const auto a = Authority::built_in();
  for (const auto cmd : {kListen, kUnlisten, kIsVisible, kStartDragging}) {
    for (const auto* label : kLabels) {
      EXPECT_EQ(a.decide(cmd, label, true), Verdict::ShellCommand) << cmd << " from " << label;
    }
  }
  EXPECT_EQ(a.grant().allowed.size(), 4u);
  for (const auto& [key, entries] : a.grant().allowed) {
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].context, ExecutionContext::Local);
    EXPECT_EQ(entries[0].windows, std::vector<std::string>(std::begin(kLabels), std::end(kLabels)));
    EXPECT_TRUE(entries[0].webviews.empty());
  }
  EXPECT_TRUE(a.grant().denied.empty());
  EXPECT_FALSE(a.grant().app_permissions);
}

TEST(CommandGrant, EveryOtherShellAndPluginCommandIsRefused) {
  const auto a = Authority::built_in();
  // The shell's wider default set (events to other windows, developer tools, paths, menus, trays,
  // images), the window changes the pages must ask the program for, and every plugin command.
  const char* const refused[] = {
      "plugin:event|emit", "plugin:event|emit_to", "plugin:webview|internal_toggle_devtools",
      "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|join", "plugin:image|from_path",
      "plugin:app|version", "plugin:app|name", "plugin:menu|new", "plugin:tray|new", "plugin:tray|set_icon",
      "plugin:resources|close", "plugin:window|get_all_windows", "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize", "plugin:window|show", "plugin:window|hide", "plugin:window|close",
      "plugin:window|set_focus", "plugin:window|set_size", "plugin:window|set_position",
      "plugin:window|set_always_on_top", "plugin:window|set_decorations", "plugin:webview|create_webview",
      "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
      "plugin:updater|download_and_install", "plugin:autostart|enable", "plugin:autostart|disable",
      "plugin:autostart|is_enabled", "plugin:opener|open_url", "plugin:opener|open_path",
      "plugin:opener|reveal_item_in_dir", "plugin:positioner|move_window",
      "plugin:positioner|move_window_constrained", "plugin:positioner|set_tray_icon_state", "plugin:log|log",
      // Near misses of the granted keys.
      "plugin:event|listen ", "plugin:Event|listen", "plugin:event|", "plugin:", "plugin:window|is_visible|x",
  };
  for (const auto* cmd : refused) {
    for (const auto* label : kLabels) EXPECT_EQ(a.decide(cmd, label, true), Verdict::Refused) << cmd << " from " << label;
  }
}

TEST(CommandGrant, LabelsAreMatchedExactly) {
  const auto a = Authority::built_in();
  for (const auto* label : {"", "main", "Tray", "tray ", "*", "badge2", "sign"}) {
    EXPECT_EQ(a.decide(kListen, label, true), Verdict::Refused) << '"' << label << '"';
  }
}

TEST(CommandGrant, ProgramCommandsRunFromOurOriginAndNothingRunsFromAnother) {
  const auto a = Authority::built_in();
  for (const auto* label : kLabels) {
    EXPECT_EQ(a.decide("get_snapshot", label, true), Verdict::ProgramCommand) << label;
    for (const auto cmd : {std::string_view("get_snapshot"), kListen, kStartDragging}) {
      EXPECT_EQ(a.decide(cmd, label, false), Verdict::Refused) << cmd << " from a foreign page in " << label;
    }
  }
}

TEST(CommandGrant, ADeniedEntryWinsOverAnAllowedOne) {
  ResolvedGrant g = Authority::built_in().grant();
  g.denied.emplace(std::string(kStartDragging), std::vector{AccessEntry{ExecutionContext::Local, {"badge"}, {}}});
  const Authority a(std::move(g));
  EXPECT_EQ(a.decide(kStartDragging, "badge", true), Verdict::Refused);
  EXPECT_EQ(a.decide(kStartDragging, "ask", true), Verdict::ShellCommand);
}

}  // namespace
}  // namespace movrel_desktop_lib::command_grant
