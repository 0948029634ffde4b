#pragma once
// Screen arithmetic for placing the popover, the ask window and the badge. Every sum is taken in 64
// bits and the result clamped to the shell's 32-bit pixel range, so a very large or far-off monitor
// layout gives a place at the range's edge instead of an overflow.
//
//   const auto at = app::geometry::top_right(monitor.work_area, size, app::geometry::margin(monitor));
#include <cstdint>
#include <span>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::app::geometry {

std::int32_t clamp32(std::int64_t v);

// 12 points at the monitor's scale, rounded half away from zero; not a number counts as 0.
std::int32_t margin(double scale_factor);

// The top right corner of `work`, inset by `margin` on the right and at the top, never left of or
// above the work area (a window wider than it is pinned to its left edge).
shell::PhysicalPosition top_right(const shell::PhysicalRect& work, shell::PhysicalSize window, std::int32_t margin);

// Centred under the icon, kept on `work` (the right and bottom limits first, then the left and top).
shell::PhysicalPosition under_icon(const shell::PhysicalRect& icon, const shell::PhysicalRect& work,
                                   shell::PhysicalSize window);

// Whether a window of `size` at `at` keeps the middle half of its width and the upper half of its
// height on one of the work areas.
bool mostly_on_screen(shell::PhysicalPosition at, shell::PhysicalSize size, std::span<const shell::Monitor> monitors);

// The top of a window of height `h` whose wanted top is `base_y`: pushed up only as far as keeps its
// bottom edge on `work`, never above the work area's top.
std::int32_t keep_bottom_on(std::int32_t base_y, std::uint32_t h, const shell::PhysicalRect& work);

}  // namespace movrel_desktop_lib::app::geometry
