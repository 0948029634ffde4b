#include "mute/labels.hpp"

#include "base/text.hpp"

namespace movrel_desktop_lib::mute::labels {

namespace {

constexpr std::size_t kMaxLabelChars = 60;
constexpr std::string_view kOthers[] = {"mute all", "mute everyone", "unmute all", "mute participant", "'s ",
                                        "\u2019s "};
constexpr std::string_view kMutedWhen[] = {"unmute", "turn on microphone", "turn on mic"};
constexpr std::string_view kUnmutedWhen[] = {"mute", "turn off microphone", "turn off mic"};

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::string_view (&prefixes)[N]) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// Unicode lower case; labels are nearly always ASCII, where that is the ASCII case and much cheaper.
std::string lower(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return base::text::to_lower(text);
  }
  return base::text::ascii_lower(text);
}

}  // namespace

std::optional<MuteState> mute_state_of(std::string_view label) {
  const std::string text = lower(base::text::trim(label));
  if (text.empty() || base::text::count_code_points(text) > kMaxLabelChars) return std::nullopt;
  for (auto other : kOthers) {
    if (text.find(other) != std::string::npos) return std::nullopt;
  }
  if (starts_with_any(text, kMutedWhen)) return MuteState::Muted;
  if (starts_with_any(text, kUnmutedWhen)) return MuteState::Unmuted;
  return std::nullopt;
}

bool has_shortcut_hint(std::string_view label) {
  return label.find("\u2318") != std::string_view::npos ||
         lower(label).find("ctrl") != std::string::npos;
}

MuteState zoom_menu_state(const std::vector<std::string>& titles) {
  for (const auto& title : titles) {
    const std::string item = base::text::ascii_lower(base::text::trim(title));
    if (item == "unmute audio") return MuteState::Muted;
    if (item == "mute audio") return MuteState::Unmuted;
  }
  return MuteState::Unknown;
}

}  // namespace movrel_desktop_lib::mute::labels
