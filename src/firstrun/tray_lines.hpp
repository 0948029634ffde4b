#pragma once
// The attention lines for missing permissions, which the permission watch computes every few
// seconds. Before the first run is done only "first_run_pending" can show (and only once an account
// is known); the permission lines wait until then.
#include <vector>

#include "permissions/mac.hpp"
#include "permissions/permissions.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::firstrun {

std::vector<tray::snapshot::Attention> tray_lines(permissions::PermState mic, permissions::PermState call_audio,
                                                  bool accessibility_missing, bool call_audio_failed,
                                                  bool first_run_done, bool account_known);

// The three states read from `system` now, the call audio through the display rule that a hearing
// test can overrule.
std::vector<tray::snapshot::Attention> current_tray_lines(const permissions::mac::System& system,
                                                          bool call_audio_failed, bool first_run_done,
                                                          bool account_known);

}  // namespace movrel_desktop_lib::firstrun
