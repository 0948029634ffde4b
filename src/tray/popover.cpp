#include "tray/popover.hpp"

#include <algorithm>

#include "app/geometry.hpp"
#include "app/tasks.hpp"
#include "app/windows.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "tray/recent.hpp"
#include "shell/image/image.hpp"

namespace movrel_desktop_lib::tray {

namespace {
constexpr std::string_view kPopoverTarget = "movrel_desktop_lib::tray";

bool toggles(const shell::TrayEvent& event) {
  return event.kind == shell::TrayEvent::Kind::Click && event.button != shell::TrayEvent::Button::Middle &&
         event.state == shell::TrayEvent::ButtonState::Up;
}

// Where the popover goes when the positioner cannot say: under the icon, on the primary monitor.
void place_by_hand(const app::App& app) {
  const auto icon = app.shell->tray_rect(kTrayId);
  const auto monitor = app.shell->primary_monitor();
  const auto size = app.shell->outer_size(app::kTray);
  if (!icon || !*icon || !monitor || !*monitor || !size) return;
  const auto at = app::geometry::under_icon(**icon, (*monitor)->work_area, *size);
  (void)app.shell->set_position(app::kTray, at);
}
}  // namespace

shell::Result<void> create_tray(const app::App& app, std::string_view tooltip) {
  const std::string_view png = visual::image_png(0);
  if (auto decoded = shell::image::decode(png); !decoded) return std::unexpected(decoded.error());
  auto handler = [&app](const shell::TrayEvent& event) { on_tray_event(app, event); };
  return app.shell->create_tray(
      shell::TrayOptions{.id = std::string(kTrayId), .icon_png = std::string(png), .tooltip = std::string(tooltip),
                         .icon_is_template = true},
      std::move(handler));
}

void watch_popover_focus(const app::App& app) {
  if (!app.shell->has_window(app::kTray)) return;
  auto on_event = [&app](shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::FocusLost || !is_visible(app)) return;
    HIDDEN_BY_BLUR_AT.store(app::wall_ms(app));
    app::hide_window(app, app::kTray);
  };
  (void)app.shell->on_window_event(app::kTray, std::move(on_event));
}

bool is_visible(const app::App& app) {
  return app.shell->has_window(app::kTray) && app.shell->is_visible(app::kTray).value_or(false);
}

void on_tray_event(const app::App& app, const shell::TrayEvent& event) {
  if (event.kind != shell::TrayEvent::Kind::DoubleClick) app.shell->positioner_tray_event(event.rect);
  if (!toggles(event)) return;
  if (is_visible(app)) return app::hide_window(app, app::kTray);
  if (app::ms_since(app::wall_ms(app), HIDDEN_BY_BLUR_AT.load()) >= kReopenGuardMs) show_popover(app);
}

void show_popover(const app::App& app) {
  place(app);
  app::show_window(app, app::kTray);
  // Stale recent meetings refresh while the popover is open, not on the poller's next round.
  if (app.services.runtime) app.services.runtime->recent()->wake();
  // An administrator's change shows when the user looks, not after the settings task's quiet period.
  if (app.services.settings) app::refresh_settings_on_open(app);
}

void place(const app::App& app) {
  if (!app.shell->has_window(app::kTray)) return;
  auto at = app.shell->tray_center_position(app::kTray);
  auto moved = at ? app.shell->set_position(app::kTray, *at) : shell::Result<void>(std::unexpected(at.error()));
  if (moved) return;
  base::log::debug(kPopoverTarget, "the popover could not be placed by the positioner: {}", moved.error().message());
  place_by_hand(app);
}

void fit_popover(const app::App& app, double height) {
  if (!app.shell->has_window(app::kTray)) return;
  const shell::LogicalSize size{340, std::min(560.0, std::max(120.0, height))};
  if (!app.shell->set_size(app::kTray, size)) return;
  if (is_visible(app)) place(app);
}

void apply_visual(const app::App& app, const visual::TrayVisual& next) {
  std::lock_guard lock(LAST_VISUAL.lock);
  auto& last = LAST_VISUAL.visual;
  if (last && *last == next) return;
  const bool image_changed = !last || last->image != next.image;
  last = next;
  if (!app.shell->has_tray(kTrayId)) return;
  if (image_changed) {
    const std::string_view png = visual::image_png(next.image);
    if (auto decoded = shell::image::decode(png); !decoded) {
      base::log::warn(kPopoverTarget, "the tray icon could not be read: {}", decoded.error().message());
    } else {
      (void)app.shell->set_tray_icon(kTrayId, png);
    }
    (void)app.shell->set_tray_icon_as_template(kTrayId, visual::is_template(next.image));
  }
  (void)app.shell->set_tray_tooltip(kTrayId, next.tooltip);
  (void)app.shell->set_tray_title(kTrayId, next.title ? std::optional<std::string_view>(*next.title) : std::nullopt);
}

}  // namespace movrel_desktop_lib::tray
