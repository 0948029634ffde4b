#pragma once
// The tray icon as a StatusNotifierItem of our own on the session bus: no menu; Activate is a left
// click, ContextMenu a right one, SecondaryActivate a middle one, each at the pointer's position.
// No session bus or no tray host is a normal state: it is logged, and the item registers with a
// host whenever one appears. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/image/image.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell::sni {

class Item {
 public:
  struct Content {
    std::string id;
    std::string title;  // the item's name for the host
    image::Image icon;
    std::string tooltip;
    std::optional<std::string> label;  // text beside the icon, where the host shows one
  };
  Item(Content content, std::function<void(TrayEvent)> on_event);
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  void set_icon(image::Image icon);
  void set_tooltip(std::string tooltip);
  void set_label(std::optional<std::string> label);
  // "org.kde.StatusNotifierItem-<pid>-<n>" once the name is ours.
  std::optional<std::string> bus_name() const;
  std::optional<PhysicalRect> last_rect() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace movrel_desktop_lib::shell::sni
