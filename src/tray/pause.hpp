#pragma once
// The automatic-recording pauses the tray offers, and when each one ends.
#include <cstdint>

#include "base/time.hpp"

namespace movrel_desktop_lib::tray::pause {

enum class PauseKind : std::uint8_t { Hour, Tomorrow, Indefinite };

// Hour: now + 3600 s. Tomorrow: the next local midnight as the system's time-zone database (the C
// library, TZ) places it; the earlier instant when that midnight occurs twice, now + 86,400 s when
// it does not occur. Indefinite: 9999-12-31T23:59:59Z.
base::time::SysTime pause_until(PauseKind kind, base::time::SysTime now);

}  // namespace movrel_desktop_lib::tray::pause
