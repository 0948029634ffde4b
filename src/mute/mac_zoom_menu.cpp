#include "mute/mac_zoom_menu.hpp"

#include <functional>

#include "mute/labels.hpp"
#include "mute/mac_ax.hpp"

namespace movrel_desktop_lib::mute::mac_zoom_menu {

namespace ax = platform::accessibility;

namespace {

std::optional<ax::Element> first_child(ax::Accessibility& a, ax::Element parent,
                                       const std::function<bool(ax::Element)>& wanted) {
  for (ax::Element child : mac_ax::element_list(a, parent, ax::kChildren)) {
    if (wanted(child)) return child;
  }
  return std::nullopt;
}

std::vector<std::string> meeting_menu_titles(ax::Accessibility& a, std::uint32_t pid) {
  ax::Element app = a.application(pid);
  a.set_messaging_timeout(app, ax::kReadTimeout);
  auto bar = first_child(a, app, [&](ax::Element e) { return mac_ax::string_attr(a, e, ax::kRole) == "AXMenuBar"; });
  if (!bar) return {};
  auto item = first_child(a, *bar, [&](ax::Element e) { return mac_ax::string_attr(a, e, ax::kTitle) == "Meeting"; });
  if (!item) return {};
  auto menu = first_child(a, *item, [](ax::Element) { return true; });
  if (!menu) return {};
  std::vector<std::string> titles;
  for (ax::Element entry : mac_ax::element_list(a, *menu, ax::kChildren)) {
    if (auto title = mac_ax::string_attr(a, entry, ax::kTitle)) titles.push_back(std::move(*title));
  }
  return titles;
}

}  // namespace

MuteState MacZoomMenuMute::poll() {
  if (!ax_->is_trusted()) return labels::zoom_menu_state({});
  return labels::zoom_menu_state(meeting_menu_titles(*ax_, pid_));
}

}  // namespace movrel_desktop_lib::mute::mac_zoom_menu
