#pragma once
// The menu-bar icon and its popover (the window "tray"): a click on the icon opens or closes the
// popover, losing focus closes it, and the popover is sized to its page and placed under the icon.
//
// A click on the icon while the popover is open first takes the focus from the popover, which hides
// it; HIDDEN_BY_BLUR_AT keeps that same click from opening it again, so the click closes it.
//
//   if (auto made = tray::create_tray(app, locale::t(lang, "tray.tooltip")); !made) fail(made.error());
//   tray::watch_popover_focus(app);
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "shell/shell.hpp"
#include "tray/visual.hpp"

namespace movrel_desktop_lib::tray {

inline constexpr std::string_view kTrayId = "movrel";
// A click sooner than this after a focus loss is the click that caused it.
inline constexpr std::uint64_t kReopenGuardMs = 300;

// The last visual applied, empty at start so the first one always sets the image.
struct LastVisual {
  std::mutex lock;
  std::optional<visual::TrayVisual> visual;  // under lock
};
inline LastVisual LAST_VISUAL;
// Wall-clock milliseconds of the popover's last hiding by focus loss; 0 at start.
inline std::atomic<std::uint64_t> HIDDEN_BY_BLUR_AT{0};

// Image 0 as a template, the tooltip, and the click handler; the shell's error when it fails.
shell::Result<void> create_tray(const app::App& app, std::string_view tooltip);
// The focus-loss rule on "tray"; nothing when the window is missing.
void watch_popover_focus(const app::App& app);
// False when the window is missing or the shell cannot tell.
bool is_visible(const app::App& app);
void show_popover(const app::App& app);
void place(const app::App& app);
// 340 points wide, 120 to 560 points high; moved again only when visible.
void fit_popover(const app::App& app, double height);
// Changes only what differs from the last visual; a new image only when the image changed.
void apply_visual(const app::App& app, const visual::TrayVisual& next);

// The icon's event handler (installed by create_tray).
void on_tray_event(const app::App& app, const shell::TrayEvent& event);

}  // namespace movrel_desktop_lib::tray
