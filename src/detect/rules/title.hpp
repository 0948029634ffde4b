#pragma once
// Title clean-up: browsers decorate the titles the detector reads (browser and profile names,
// "… and 3 more pages", tab states such as "… - Audio playing"). These pure functions even out the
// white space and take the decoration off, so the rest can be compared with the meeting services'
// title patterns. Label comparisons are exact and case-sensitive.
//
//   clean_tab_title("Standup - Camera recording - Audio playing");  // {"Standup", recording: true}
//   strip_browser_decoration("Sprint review - Google Chrome - Work");  // "Sprint review"
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace movrel_desktop_lib::detect::rules {

// Zero-width characters dropped, runs of Unicode white space made one space, ends trimmed.
std::string normalize(std::string_view title);

struct CleanTitle {
  std::string title;
  // The tab carried one of the camera or microphone recording labels.
  bool recording = false;

  bool operator==(const CleanTitle&) const = default;
};

// A tab title without its trailing status, memory, recording, group and permission labels.
CleanTitle clean_tab_title(std::string_view title);

// A window or tab title without the browser's name, its profile and a "… and N more pages" tail.
std::string strip_browser_decoration(std::string_view title);

// The steps of the two functions above, for their tests. A segment separator is a space, a dash
// ("-", "—" or "–", tried in that order) and a space.
namespace title_parts {

struct Split {
  std::string_view head;
  std::string_view tail;
};

std::optional<Split> split_last_segment(std::string_view text);
bool is_memory_figure(std::string_view text);
std::optional<std::string_view> strip_label_from(std::string_view text, std::string_view dash);
std::optional<std::pair<std::string_view, std::string_view>> strip_browser_name(std::string_view text);
std::optional<std::string_view> strip_chrome_profile(std::string_view text, std::string_view name);
std::optional<std::string_view> strip_default_profile(std::string_view text);

}  // namespace title_parts

}  // namespace movrel_desktop_lib::detect::rules
