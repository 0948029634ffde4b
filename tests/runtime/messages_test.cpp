// The records between the runtime and the controller thread.
#include <gtest/gtest.h>

#include "runtime/messages.hpp"

namespace movrel_desktop_lib::runtime {
namespace {

TEST(Published, StartsWithNothingToShow) {
  const Published p;
  EXPECT_FALSE(p.view || p.ask);
  EXPECT_FALSE(p.mic_gave_up || p.call_audio_missing || p.mic_fell_back || p.mute_unread ||
               p.mute_needs_accessibility || p.call_audio_denied || p.disk_low || p.recording_problem || p.stopped);
  EXPECT_EQ(SettingsInForce{}.mode, api::types::RecordMode::Manual);
}

// A question that travels as a message is answered once through its sender; one dropped unanswered
// still ends the asker's wait.
TEST(Msg, RepliesReachTheAskerOnceAndADroppedOneEndsTheWait) {
  auto [gate_tx, gate_rx] = base::oneshot::channel<update::InstallGate>();
  auto [sync_tx, sync_rx] = base::oneshot::channel<std::monostate>();
  std::vector<Msg> channel;
  channel.emplace_back(Msg::GateProbe{std::move(gate_tx)});
  channel.emplace_back(Msg::Sync{std::move(sync_tx)});
  int calls = 0;
  channel.emplace_back(Msg::SetGate{[&] { return ++calls > 2; }});

  auto& probe = std::get<Msg::GateProbe>(channel[0].v);
  ASSERT_TRUE(probe.reply.send(update::InstallGate{std::nullopt, true, false, false}));
  auto answer = gate_rx.recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->allows_install());
  EXPECT_TRUE(update::InstallGate{}.allows_install());

  channel.erase(channel.begin() + 1);  // the Sync is dropped unanswered
  EXPECT_EQ(sync_rx.recv_for(std::chrono::seconds(5)).error(), base::oneshot::Error::sender_dropped);

  auto& set_gate = std::get<Msg::SetGate>(channel[1].v);
  EXPECT_FALSE(set_gate.gate());
  EXPECT_FALSE(set_gate.gate());
  EXPECT_TRUE(set_gate.gate());
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime
