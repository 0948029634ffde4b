// The attention list: order, one line per code, and the rules that hide one line behind another.
#include <gtest/gtest.h>

#include "runtime/attention.hpp"

namespace movrel_desktop_lib::runtime::attention {
namespace {

using tray::snapshot::Attention;
using A = Attention;
using pieces::Track;

struct Case {
  const char* name;
  AttentionInputs in;
  std::vector<Attention> list;
  tray::snapshot::AttentionDetail detail;
};

AttentionInputs recording() {
  AttentionInputs in;
  in.recording = true;
  return in;
}

TEST(AttentionList, Cases) {
  auto both_gave_up = recording();
  both_gave_up.mic_gave_up = both_gave_up.call_audio_missing = true;
  auto gave_up_idle = both_gave_up;
  gave_up_idle.recording = false;
  auto mute_hidden = recording();
  mute_hidden.mute_needs_accessibility = mute_hidden.mute_unread = true;
  mute_hidden.extra = {A::AccessibilityMissing};
  auto mute_needs = mute_hidden;
  mute_needs.extra.clear();
  auto full = AttentionInputs{};
  full.stats.full = full.stats.near_cap = true;
  auto near = AttentionInputs{};
  near.stats.near_cap = true;
  auto outdated_twice = AttentionInputs{};
  outdated_twice.hold = queue::QueueHold::app_outdated("https://example.com/get");
  outdated_twice.extra = {A::AppOutdated};
  auto other_stats = AttentionInputs{};
  other_stats.stats.other_account = "bob@example.com";
  other_stats.hold = queue::QueueHold::other_account("carol@example.com");
  auto other_hold = AttentionInputs{};
  other_hold.hold = queue::QueueHold::other_account("carol@example.com");
  auto everything = recording();
  everything.stopped = everything.recording_problem = everything.disk_low = everything.call_audio_denied = true;
  everything.mic_fell_back = everything.signed_out_remotely = true;
  everything.extra = {A::WindowsTooOld, A::FirstRunPending, A::MicDenied, A::WorkspaceInactive,
                      A::QueueFull /* not the permission watch's to say */};
  auto denied_idle = AttentionInputs{};
  denied_idle.call_audio_denied = true;

  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"both channels gave up", both_gave_up, {A::ChannelGaveUp}, {{Track::Mic, Track::Call}, std::nullopt}},
      {"gave up with no recording", gave_up_idle, {}, {}},
      {"accessibility line hides both mute lines", mute_hidden, {A::AccessibilityMissing}, {}},
      {"mute needs accessibility", mute_needs, {A::MuteNeedsAccessibility}, {}},
      {"full hides near cap", full, {A::QueueFull}, {}},
      {"near cap", near, {A::QueueNearCap}, {}},
      {"app outdated once", outdated_twice, {A::AppOutdated}, {}},
      {"other account from the figures first", other_stats, {A::HeldForOtherAccount}, {{}, "bob@example.com"}},
      {"other account from the hold", other_hold, {A::HeldForOtherAccount}, {{}, "carol@example.com"}},
      {"denied audio counts only while recording", denied_idle, {}, {}},
      {"order",
       everything,
       {A::RecorderDown, A::RecordingFailed, A::LowDisk, A::CallAudioDenied, A::MicFallback, A::MicDenied,
        A::FirstRunPending, A::WindowsTooOld, A::SignedOutRemote, A::WorkspaceInactive},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [list, detail] = attention_list(c.in);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(detail, c.detail);
  }
}

TEST(AttentionList, TextsAreTheWindowsCodes) {
  EXPECT_EQ(tray::snapshot::attention_text(A::CallAudioDenied), "call_audio_denied");
  EXPECT_EQ(tray::snapshot::attention_text(A::HeldForOtherAccount), "held_for_other_account");
  EXPECT_EQ(tray::snapshot::attention_text(A::RecorderDown), "recorder_down");
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime::attention
