#include "shell/positioner/positioner.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace movrel_desktop_lib::shell::positioner {

namespace {
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

PhysicalPosition tray_center(PhysicalRect icon, PhysicalSize window, const std::optional<Monitor>& monitor) {
  const std::int64_t ix = icon.position.x;
  const std::int64_t iy = icon.position.y;
  const std::int64_t x = ix + icon.size.width / 2 - static_cast<std::int64_t>(window.width / 2);
  bool above = false;
  if (monitor) {
    const std::int64_t middle = monitor->frame.position.y + static_cast<std::int64_t>(monitor->frame.size.height / 2);
    above = iy > middle;
  }
  const std::int64_t y = above ? iy - window.height : iy + icon.size.height;
  return {clamp32(x), clamp32(y)};
}

}  // namespace movrel_desktop_lib::shell::positioner
