#pragma once
// Zoom names the audio action of the running meeting in its "Meeting" menu: "Unmute Audio" there
// means the user is muted. One walk down the menu bar, no search; Unknown when it cannot tell
// (not trusted, no meeting menu, no such item), and the accessibility search answers instead.
#include <cstdint>
#include <memory>

#include "mute/provider.hpp"

namespace movrel_desktop_lib::platform::accessibility {
class Accessibility;
}

namespace movrel_desktop_lib::mute::mac_zoom_menu {

class MacZoomMenuMute final : public MuteProvider {
 public:
  MacZoomMenuMute(std::shared_ptr<platform::accessibility::Accessibility> ax, std::uint32_t pid)
      : ax_(std::move(ax)), pid_(pid) {}

  MuteState poll() override;
  std::optional<Dated> poll_dated(std::uint64_t at) override { return Dated{poll(), at}; }
  std::optional<MuteState> probe() override { return poll(); }

 private:
  std::shared_ptr<platform::accessibility::Accessibility> ax_;
  std::uint32_t pid_;
};

}  // namespace movrel_desktop_lib::mute::mac_zoom_menu
