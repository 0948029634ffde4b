#include "detect/rules/title.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace title_parts {
namespace {

using namespace std::string_view_literals;

constexpr std::array kDashes{"-"sv, "\u2014"sv, "\u2013"sv};

constexpr std::array kBrowserNames{"Google Chrome"sv, "Microsoft Edge"sv, "Mozilla Firefox"sv, "Brave"sv,
                                   "Safari"sv,        "Chromium"sv,       "Vivaldi"sv,         "Opera"sv};

constexpr std::array kStatusLabels{
    "Crashed"sv,
    "Network error"sv,
    "Audio playing"sv,
    "Audio muted"sv,
    "Tab content shared"sv,
    "Desktop content shared"sv,
    "Video playing in picture-in-picture mode"sv,
    "Picture-in-picture is playing"sv,
    "Bluetooth scan active"sv,
    "Bluetooth device connected"sv,
    "Scanning for Bluetooth devices"sv,
    "USB device connected"sv,
    "HID device connected"sv,
    "Serial port connected"sv,
    "Pinned"sv,
    "Inactive tab"sv,
    "Left view"sv,
    "Right view"sv,
    "Top view"sv,
    "Bottom view"sv,
};

constexpr std::array kRecordingLabels{"Camera or microphone recording"sv, "Microphone recording"sv,
                                      "Camera recording"sv, "Camera and microphone recording"sv};

constexpr std::array kTrailingLabels{"Part of group "sv, "Part of unnamed group"sv, "Permission requested"sv};

constexpr std::array kMemoryUnits{"kb"sv, "mb"sv, "gb"sv, "tb"sv, "ko"sv, "mo"sv,
                                  "go"sv, "to"sv, "кб"sv, "мб"sv, "гб"sv, "тб"sv};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string separator(std::string_view dash) {
  std::string s(" ");
  s += dash;
  s += ' ';
  return s;
}

bool is_digit(UChar32 c) { return (c >= '0' && c <= '9') || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9); }
bool is_decimal_separator(UChar32 c) { return c == '.' || c == ',' || c == 0x66B; }

bool is_number(std::string_view number) {
  if (number.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(number.data());
  const auto length = static_cast<std::int32_t>(number.size());
  std::int32_t i = 0;
  bool seen_separator = false;
  bool digit_before = false;  // a digit since the start or the separator
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (is_digit(c)) {
      digit_before = true;
    } else if (is_decimal_separator(c) && !seen_separator && digit_before) {
      seen_separator = true;
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Split> split_last_segment(std::string_view text) {
  std::optional<std::size_t> best;
  std::size_t best_len = 0;
  for (auto dash : kDashes) {
    const auto sep = separator(dash);
    const auto at = text.rfind(sep);
    if (at != std::string_view::npos && (!best || at > *best)) {
      best = at;
      best_len = sep.size();
    }
  }
  if (!best) return std::nullopt;
  return Split{text.substr(0, *best), text.substr(*best + best_len)};
}

bool is_memory_figure(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return false;
  if (!is_number(text.substr(0, space))) return false;
  return one_of(base::text::to_lower(text.substr(space + 1)), kMemoryUnits);
}

std::optional<std::string_view> strip_label_from(std::string_view text, std::string_view dash) {
  const auto sep = separator(dash);
  auto end = text.size();
  while (true) {
    const auto at = text.rfind(sep, end);
    if (at == std::string_view::npos) return std::nullopt;
    const auto after = text.substr(at + sep.size());
    for (auto label : kTrailingLabels) {
      if (after.starts_with(label)) return text.substr(0, at);
    }
    if (at == 0) return std::nullopt;
    end = at - 1;
  }
}

std::optional<std::pair<std::string_view, std::string_view>> strip_browser_name(std::string_view text) {
  for (auto name : kBrowserNames) {
    for (auto dash : kDashes) {
      const auto tail = separator(dash) + std::string(name);
      if (text.ends_with(tail)) return std::pair{text.substr(0, text.size() - tail.size()), name};
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> strip_chrome_profile(std::string_view text, std::string_view name) {
  auto end = text.size();
  while (true) {
    const auto at = text.rfind(name, end);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const auto before = text.substr(0, at);
    const auto after = text.substr(at + name.size());
    for (auto dash : kDashes) {
      const auto sep = separator(dash);
      if (!before.ends_with(sep)) continue;
      for (auto after_dash : kDashes) {
        const auto sep_after = separator(after_dash);
        if (after.size() > sep_after.size() && after.starts_with(sep_after)) {
          return before.substr(0, before.size() - sep.size());
        }
      }
    }
    end = at - 1;
  }
}

std::optional<std::string_view> strip_default_profile(std::string_view text) {
  for (auto dash : kDashes) {
    const auto sep = separator(dash);
    const auto at = text.rfind(sep);
    if (at == std::string_view::npos) continue;
    const auto after = text.substr(at + sep.size());
    if (after == "Work" || after == "Personal" ||
        (after.starts_with("Profile ") && all_ascii_digits(after.substr(8)))) {
      return text.substr(0, at);
    }
  }
  return std::nullopt;
}

namespace {

// The head of the label strip that starts furthest to the right, over the three dashes.
std::optional<std::string_view> strip_rightmost_label(std::string_view t) {
  std::optional<std::string_view> best;
  for (auto dash : kDashes) {
    const auto head = strip_label_from(t, dash);
    // The separator starts where the head ends; on a tie the later dash wins.
    if (head && (!best || head->size() >= best->size())) best = head;
  }
  return best;
}

bool is_freed_up(std::string_view tail) {
  constexpr auto kSuffix = " freed up"sv;
  return tail.ends_with(kSuffix) && is_memory_figure(tail.substr(0, tail.size() - kSuffix.size()));
}

std::string_view strip_more_pages(std::string_view text) {
  const auto at = text.rfind(" and ");
  if (at == std::string_view::npos) return text;
  auto rest = text.substr(at + 5);
  const auto digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return text;
  rest.remove_prefix(digits);
  if (rest == " more pages" || rest == " more page") return text.substr(0, at);
  return text;
}

}  // namespace
}  // namespace title_parts

using namespace title_parts;

std::string normalize(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<std::int32_t>(title.size());
  std::int32_t i = 0;
  bool pending_space = false;
  while (i < length) {
    const auto start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF) continue;
    if (c >= 0 && u_isUWhiteSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

CleanTitle clean_tab_title(std::string_view title) {
  const std::string normalized = normalize(title);
  std::string_view t = normalized;
  bool recording = false;
  while (true) {
    const auto split = split_last_segment(t);
    if (!split) break;
    if (is_memory_figure(split->tail)) {
      // The figure goes together with the label before it ("Memory usage - 212 MB").
      const auto label = split_last_segment(split->head);
      if (!label) break;
      t = label->head;
      continue;
    }
    if (one_of(split->tail, kStatusLabels) || is_freed_up(split->tail)) {
      t = split->head;
      continue;
    }
    if (one_of(split->tail, kRecordingLabels)) {
      recording = true;
      t = split->head;
      continue;
    }
    if (const auto head = strip_rightmost_label(t)) {
      t = *head;
      continue;
    }
    break;
  }
  return CleanTitle{std::string(t), recording};
}

std::string strip_browser_decoration(std::string_view title) {
  std::string_view result = title;
  const auto chrome = strip_chrome_profile(title, "Google Chrome");
  const auto chromium = strip_chrome_profile(title, "Chromium");
  if (chrome && chromium) {
    result = chrome->size() > chromium->size() ? *chrome : *chromium;
  } else if (chrome || chromium) {
    result = chrome ? *chrome : *chromium;
  } else if (const auto profile = strip_default_profile(title); profile && strip_browser_name(*profile)) {
    result = strip_browser_name(*profile)->first;
  } else if (const auto named = strip_browser_name(title)) {
    result = named->first;
    // Only Microsoft Edge puts the profile before its own name.
    if (named->second == "Microsoft Edge") {
      if (const auto edge_profile = strip_default_profile(result)) result = *edge_profile;
    }
  }
  return std::string(base::text::trim(strip_more_pages(result)));
}

}  // namespace movrel_desktop_lib::detect::rules
