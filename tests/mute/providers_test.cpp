#include <gtest/gtest.h>

#include "api/types/enums.hpp"
#include "mute/mac_zoom_menu.hpp"
#include "mute/provider.hpp"
#include "sim_fixture.hpp"

namespace ax = movrel_desktop_lib::platform::accessibility;
namespace mute = movrel_desktop_lib::mute;
using movrel_desktop_lib::api::types::CallApp;
using movrel_desktop_lib::testing::load_world;
using mute::MuteState;

namespace {

class Scripted final : public mute::MuteProvider {
 public:
  explicit Scripted(MuteState s, int* calls) : s_(s), calls_(calls) {}
  MuteState poll() override { return ++*calls_, s_; }
  std::optional<mute::Dated> poll_dated(std::uint64_t at) override { return mute::Dated{poll(), at}; }
  std::optional<MuteState> probe() override { return poll(); }

 private:
  MuteState s_;
  int* calls_;
};

TEST(ZoomMenu, FirstAudioItemOfTheExactlyTitledMeetingMenu) {
  auto sim = load_world("zoom_menu.json");
  mute::mac_zoom_menu::MacZoomMenuMute menu(sim, 200);
  // "meeting" (another letter case) is passed over; "  MUTE AUDIO " comes before "Unmute Audio".
  EXPECT_EQ(menu.poll(), MuteState::Unmuted);
  EXPECT_EQ(sim->messaging_timeout(sim->application(200)), ax::kReadTimeout);
  sim->set(sim->element("first"), ax::kTitle, "Leave Meeting");
  EXPECT_EQ(menu.poll_dated(70), (mute::Dated{MuteState::Muted, 70}));
  sim->set_trusted(false);
  EXPECT_EQ(menu.probe(), MuteState::Unknown);
  EXPECT_TRUE(sim->writes().empty());
}

TEST(ZoomMenu, WithoutMeetingMenuTheSearchAnswersForZoom) {
  auto sim = load_world("zoom_menu.json");
  auto zoom = mute::provider_for_call(CallApp::Zoom, 200, sim, [] { return std::uint64_t{0}; });
  EXPECT_EQ(zoom->poll(), MuteState::Unmuted);  // from the menu
  EXPECT_EQ(sim->reads(ax::kWindows), 0u);
  // A meeting menu with neither audio item: the window's "Unmute ⌘⇧A" button answers.
  sim->set(sim->element("first"), ax::kTitle, "Leave Meeting");
  sim->set(sim->element("second"), ax::kTitle, "Invite");
  EXPECT_EQ(zoom->poll(), MuteState::Muted);
  EXPECT_EQ(sim->reads(ax::kWindows), 1u);
  // No "Meeting" menu at all (Zoom outside a meeting): the remembered button goes on answering.
  auto bar = ax::element_list(*sim, sim->application(200), ax::kChildren)[1];
  sim->set(bar, ax::kChildren, std::vector<ax::Element>{ax::element_list(*sim, bar, ax::kChildren)[0]});
  EXPECT_EQ(zoom->probe(), MuteState::Muted);
  EXPECT_EQ(sim->reads(ax::kWindows), 1u);
}

TEST(MuteProviders, FirstKnownAsksInOrderUntilOneKnows) {
  int a = 0, b = 0, c = 0;
  std::vector<std::unique_ptr<mute::MuteProvider>> list;
  list.push_back(std::make_unique<Scripted>(MuteState::Unknown, &a));
  list.push_back(std::make_unique<Scripted>(MuteState::Muted, &b));
  list.push_back(std::make_unique<Scripted>(MuteState::Unmuted, &c));
  mute::FirstKnown first(std::move(list));
  EXPECT_EQ(first.poll(), MuteState::Muted);
  EXPECT_EQ(first.probe(), MuteState::Muted);
  EXPECT_EQ(first.poll_dated(1234), (mute::Dated{MuteState::Muted, 1234}));
  EXPECT_EQ((std::tuple{a, b, c}), (std::tuple{3, 3, 0}));
  EXPECT_EQ(mute::FirstKnown({}).poll(), MuteState::Unknown);
}

TEST(MuteProviders, ProviderForEachKindOfCall) {
  auto sim = load_world("meeting_window.json");
  auto now = [] { return std::uint64_t{0}; };
  // An in-room recording reads nothing at all.
  auto room = mute::provider_for_call(CallApp::InPerson, 100, sim, now);
  EXPECT_EQ(room->probe(), MuteState::Unknown);
  EXPECT_EQ(room->poll_dated(500), (mute::Dated{MuteState::Unknown, 500}));
  EXPECT_EQ(sim->reads(), 0u);
  for (auto app : {CallApp::Teams, CallApp::Meet, CallApp::Other}) {
    EXPECT_EQ(mute::provider_for_call(app, 100, sim, now)->poll(), MuteState::Unmuted);
  }
}

}  // namespace
