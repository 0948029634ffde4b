#include "mute/labels.hpp"

#include <gtest/gtest.h>

namespace labels = movrel_desktop_lib::mute::labels;
using movrel_desktop_lib::mute::MuteState;

namespace {

constexpr auto kMuted = MuteState::Muted;
constexpr auto kUnmuted = MuteState::Unmuted;

TEST(MuteLabels, StateOfLabel) {
  std::string accents = "Mute ";
  for (int i = 0; i < 55; ++i) accents += "\u00e9";  // 60 characters, 115 bytes
  const std::pair<std::string, std::optional<MuteState>> cases[] = {
      {"Mute", kUnmuted},
      {"Unmute", kMuted},
      {"  UNMUTE \u2318\u21e7A ", kMuted},
      {"\u00a0Mute microphone\u3000", kUnmuted},
      {"Turn on microphone", kMuted},
      {"TURN ON MIC", kMuted},
      {"turn OFF mic (ctrl+D)", kUnmuted},
      {"Turn off microphone", kUnmuted},
      {"Mute all", std::nullopt},
      {"Ask all to unmute: mute everyone", std::nullopt},
      {"Unmute all", std::nullopt},
      {"Mute participant", std::nullopt},
      {"Mute Sam's audio", std::nullopt},
      {"Mute Sam\u2019s audio", std::nullopt},
      {"Click to unmute", std::nullopt},
      {"Microphone", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {accents, kUnmuted},
      {accents + "\u00e9", std::nullopt},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(labels::mute_state_of(label), want) << label;
}

TEST(MuteLabels, ShortcutHint) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Mute \u2318\u21e7A", true}, {"Mute (Ctrl+D)", true}, {"Mute (CTRL+D)", true},
      {"Mute", false},              {"Control", false},
  };
  for (auto [label, want] : cases) EXPECT_EQ(labels::has_shortcut_hint(label), want) << label;
}

TEST(MuteLabels, ZoomMenuState) {
  using V = std::vector<std::string>;
  const std::pair<V, MuteState> cases[] = {
      {{"Start Video", "Unmute Audio", "Mute Audio"}, kMuted},
      {{"Mute Audio", "Unmute Audio"}, kUnmuted},
      {{"  MUTE AUDIO\t"}, kUnmuted},
      {{"Mute audio for everyone", "Audio settings"}, MuteState::Unknown},
      {{}, MuteState::Unknown},
  };
  for (const auto& [titles, want] : cases) EXPECT_EQ(labels::zoom_menu_state(titles), want) << titles.size();
}

}  // namespace
