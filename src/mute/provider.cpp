#include "mute/provider.hpp"

#include "api/types/enums.hpp"
#include "mute/mac_ax.hpp"
#include "mute/mac_zoom_menu.hpp"

namespace movrel_desktop_lib::mute {

MuteState FirstKnown::poll() {
  for (auto& p : providers_) {
    if (auto s = p->poll(); s != MuteState::Unknown) return s;
  }
  return MuteState::Unknown;
}

std::optional<MuteState> FirstKnown::probe() {
  for (auto& p : providers_) {
    if (auto s = p->probe().value_or(MuteState::Unknown); s != MuteState::Unknown) return s;
  }
  return MuteState::Unknown;
}

std::unique_ptr<MuteProvider> provider_for_call(api::types::CallApp app, std::uint32_t pid,
                                                std::shared_ptr<platform::accessibility::Accessibility> ax,
                                                NowFn now) {
  using api::types::CallApp;
  if (app == CallApp::InPerson) return std::make_unique<NoMute>();
  if (app == CallApp::Zoom) {
    std::vector<std::unique_ptr<MuteProvider>> both;
    both.push_back(std::make_unique<mac_zoom_menu::MacZoomMenuMute>(ax, pid));
    both.push_back(std::make_unique<mac_ax::MacAxMute>(std::move(ax), pid, std::move(now)));
    return std::make_unique<FirstKnown>(std::move(both));
  }
  return std::make_unique<mac_ax::MacAxMute>(std::move(ax), pid, std::move(now));
}

}  // namespace movrel_desktop_lib::mute
