#pragma once
// What the menu-bar icon shows for a snapshot: one of four built-in images, a tooltip and, while
// recording on macOS, the elapsed time beside the image. Pure: the same snapshot gives the same visual.
//
//   tray::apply_visual(app, tray::visual::tray_visual(snapshot));
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::tray::visual {

// Images: 0 the mark, 1 a red dot (its own colours), 2 the mark with pause bars, 3 the mark with a dot.
inline constexpr std::uint8_t kImageCount = 4;

struct TrayVisual {
  std::string tooltip;
  std::optional<std::string> title;
  std::uint8_t image = 0;
  bool operator==(const TrayVisual&) const = default;
};

// The built-in PNG of an image (0 to 3).
std::string_view image_png(std::uint8_t image);
// Every image but the red dot is a template the system tints for the menu bar.
bool is_template(std::uint8_t image);

// "7:05" below an hour, "1:02:09" from an hour on.
std::string elapsed_text(std::uint64_t seconds);

TrayVisual tray_visual(const snapshot::AppSnapshot& snap);

}  // namespace movrel_desktop_lib::tray::visual
