#pragma once
// The logo as 32 × 32 RGBA pixels, for windows without an icon of their own.
#include "shell_config/shell_config.hpp"

namespace movrel_desktop_lib::shell_config {

Icon default_window_icon();

}  // namespace movrel_desktop_lib::shell_config
