#include <gtest/gtest.h>

#include "detect/rules/title.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

TEST(Normalize, WhiteSpaceAndZeroWidth) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Weekly\t\tsync \n", "Weekly sync"},
      {"a\u200Bb\u200C\u200D\uFEFFc", "abc"},
      {"\u00A0\u3000 \u2003", ""},
      {"اجتماع\u00A0\u00A0الفريق", "اجتماع الفريق"},
      {"Встреча \u200B команды", "Встреча команды"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

TEST(CleanTabTitle, Labels) {
  struct Case {
    const char* in;
    const char* out;
    bool recording;
  };
  const Case cases[] = {
      {"Meet - abc-defg-hij - Camera and microphone recording - Audio playing", "Meet - abc-defg-hij", true},
      {"Standup - Memory usage - 212 MB", "Standup", false},
      {"Memory usage - 212 MB", "Memory usage - 212 MB", false},
      {"Standup - 1,5 GB freed up", "Standup", false},
      {"Standup - 1.5.2 GB freed up", "Standup - 1.5.2 GB freed up", false},
      {"Standup - Memory usage - ١٫٥ ГБ", "Standup", false},
      {"Standup - Memory usage - ۱۲ mo", "Standup", false},
      {"Standup - Memory usage - .5 MB", "Standup - Memory usage - .5 MB", false},
      {"Standup - Memory usage - 5. MB", "Standup - Memory usage - 5. MB", false},
      {"Standup - Part of group Sales - Pinned", "Standup", false},
      {"Standup - Permission requested - x", "Standup", false},
      {"Standup \u2014 Part of unnamed group", "Standup", false},
      {"Q3 - Planning", "Q3 - Planning", false},
      {"Standup - pinned", "Standup - pinned", false},
      {"Daily \u2013 Microphone recording", "Daily", true},
      {"  Standup  -  Audio muted ", "Standup", false},
  };
  for (const auto& c : cases) {
    const auto got = clean_tab_title(c.in);
    EXPECT_EQ(got.title, c.out) << c.in;
    EXPECT_EQ(got.recording, c.recording) << c.in;
  }
}

TEST(StripBrowserDecoration, BrowsersProfilesAndPages) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sprint review - Google Chrome - Work", "Sprint review"},
      {"Sprint review - Work - Microsoft Edge", "Sprint review"},
      {"Sprint review \u2014 Mozilla Firefox", "Sprint review"},
      {"Sprint review - Google Chrome", "Sprint review"},
      {"Sprint review - Brave - Profile 2", "Sprint review"},
      {"Sprint review - Profile 2 - Brave", "Sprint review - Profile 2"},
      {"Sprint review - Vivaldi - Profile", "Sprint review - Vivaldi - Profile"},
      {"Inbox and 3 more pages - Safari", "Inbox"},
      {"Inbox and 1 more page", "Inbox"},
      {"Inbox and more pages", "Inbox and more pages"},
      {"Meet - abc-defg-hij - Google Chrome", "Meet - abc-defg-hij"},
      {"Notes - Chromium - Jane", "Notes"},
      {"Google Chrome - Work", "Google Chrome - Work"},
      {" - Safari", ""},
      {"Weekly sync | Microsoft Teams", "Weekly sync | Microsoft Teams"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_browser_decoration(in), out) << in;
}

TEST(TitleParts, Helpers) {
  using namespace title_parts;
  const auto split = split_last_segment("a - b \u2014 c - d");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->head, "a - b \u2014 c");
  EXPECT_EQ(split->tail, "d");
  EXPECT_FALSE(split_last_segment("a-b"));
  EXPECT_TRUE(is_memory_figure("12 KB"));
  EXPECT_FALSE(is_memory_figure("12MB"));
  EXPECT_FALSE(is_memory_figure("12 PB"));
  EXPECT_EQ(strip_label_from("x - Part of group A - y", "-"), "x");
  EXPECT_EQ(strip_label_from("x - Part of group A - y", "\u2014"), std::nullopt);
  EXPECT_EQ(strip_default_profile("x - Profile 12"), "x");
  EXPECT_EQ(strip_default_profile("x - Profile 1a"), std::nullopt);
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::rules
