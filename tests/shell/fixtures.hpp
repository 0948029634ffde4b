#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell::testing {

// A 3 × 2 opaque red PNG.
inline const std::string kTinyPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x06\x00"
    "\x00\x00\x9d\x74\x66\x1a\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x86\x19\x90\x39\x00"
    "\x9b\x7e\x0b\xf5\x72\xb0\xb9\x3c\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

// Two windows that differ where it matters: a capped, focusable popover and a non-focusable one.
inline std::vector<WindowSpec> two_windows() {
  return {
      WindowSpec{.label = "tray", .title = "Movrel", .size = {340, 560}, .max_height = 560, .decorations = false,
                 .always_on_top = true, .skip_taskbar = true},
      WindowSpec{.label = "ask", .title = "Movrel", .size = {360, 132}, .decorations = false, .focus = false,
                 .focusable = false, .always_on_top = true, .skip_taskbar = true},
  };
}

}  // namespace movrel_desktop_lib::shell::testing
