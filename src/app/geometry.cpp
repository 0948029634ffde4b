#include "app/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace movrel_desktop_lib::app::geometry {

namespace {
using I64 = std::int64_t;
constexpr I64 kMin = std::numeric_limits<std::int32_t>::min();
constexpr I64 kMax = std::numeric_limits<std::int32_t>::max();

I64 left(const shell::PhysicalRect& r) { return r.position.x; }
I64 top(const shell::PhysicalRect& r) { return r.position.y; }
I64 right(const shell::PhysicalRect& r) { return left(r) + r.size.width; }
I64 bottom(const shell::PhysicalRect& r) { return top(r) + r.size.height; }
}  // namespace

std::int32_t clamp32(I64 v) { return static_cast<std::int32_t>(std::clamp(v, kMin, kMax)); }

std::int32_t margin(double scale_factor) {
  const double points = std::round(12.0 * scale_factor);
  if (std::isnan(points)) return 0;
  if (points <= static_cast<double>(kMin)) return static_cast<std::int32_t>(kMin);
  if (points >= static_cast<double>(kMax)) return static_cast<std::int32_t>(kMax);
  return static_cast<std::int32_t>(points);
}

shell::PhysicalPosition top_right(const shell::PhysicalRect& work, shell::PhysicalSize window, std::int32_t margin) {
  const I64 x = std::max(left(work), right(work) - (I64{window.width} + margin));
  const I64 y = std::max(top(work), top(work) + margin);
  return {clamp32(x), clamp32(y)};
}

shell::PhysicalPosition under_icon(const shell::PhysicalRect& icon, const shell::PhysicalRect& work,
                                   shell::PhysicalSize window) {
  I64 x = left(icon) + I64{icon.size.width} / 2 - I64{window.width} / 2;
  x = std::max(std::min(x, right(work) - I64{window.width}), left(work));
  I64 y = bottom(icon);
  y = std::max(std::min(y, bottom(work) - I64{window.height}), top(work));
  return {clamp32(x), clamp32(y)};
}

bool mostly_on_screen(shell::PhysicalPosition at, shell::PhysicalSize size, std::span<const shell::Monitor> monitors) {
  const I64 quarter = I64{size.width} / 4;
  const I64 half_height = I64{size.height} / 2;
  return std::ranges::any_of(monitors, [&](const shell::Monitor& m) {
    const auto& w = m.work_area;
    return left(w) <= at.x + quarter && at.x + 3 * quarter <= right(w) && top(w) <= at.y &&
           at.y + half_height <= bottom(w);
  });
}

std::int32_t keep_bottom_on(std::int32_t base_y, std::uint32_t h, const shell::PhysicalRect& work) {
  if (I64{base_y} + h <= bottom(work)) return base_y;
  return clamp32(std::max(bottom(work) - I64{h}, top(work)));
}

}  // namespace movrel_desktop_lib::app::geometry
