#pragma once
// Where a window goes when it is centred on the tray icon: horizontally centred on the icon, just
// below it, or just above it when the icon sits in the lower half of its monitor (a bottom panel).
#include <optional>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell::positioner {

PhysicalPosition tray_center(PhysicalRect icon, PhysicalSize window, const std::optional<Monitor>& monitor);

}  // namespace movrel_desktop_lib::shell::positioner
