#include "badge/badge.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "app/geometry.hpp"
#include "app/windows.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "settings/prefs.hpp"

namespace movrel_desktop_lib::badge {

namespace {
constexpr std::string_view kBadgeTarget = "movrel_desktop_lib::badge";
constexpr std::string_view kBadge = app::kBadge;

std::optional<shell::PhysicalPosition> saved_place(const app::App& app) {
  auto prefs = settings::prefs::LocalPrefs::load_or_create(app.places.prefs_file);
  if (!prefs || !prefs->badge_position) return std::nullopt;
  return shell::PhysicalPosition{(*prefs->badge_position)[0], (*prefs->badge_position)[1]};
}

void move_to(const app::App& app, shell::PhysicalPosition at) {
  PLACED_AT_MS.store(app::wall_ms(app));
  (void)app.shell->set_position(kBadge, at);
}

// The saved place while it is still mostly on a screen, else the primary monitor's top right.
void place(const app::App& app) {
  const auto primary = app.shell->primary_monitor();
  const auto monitors = app.shell->monitors();
  const auto size = app.shell->outer_size(kBadge);
  if (!primary || !*primary || !monitors || !size) {
    base::log::debug(kBadgeTarget, "the badge could not be placed: no screen information");
    return;
  }
  const auto saved = saved_place(app);
  shell::PhysicalPosition at;
  if (saved && app::geometry::mostly_on_screen(*saved, *size, *monitors)) {
    at = *saved;
  } else {
    const auto& m = **primary;
    at = app::geometry::top_right(m.work_area, *size, app::geometry::margin(m.scale_factor));
  }
  move_to(app, at);
  BASE_X.store(at.x);
  BASE_Y.store(at.y);
}

base::rt::Task<void> save_when_settled(std::filesystem::path prefs_file, std::uint64_t seq, std::int32_t x,
                                       std::int32_t y) {
  co_await base::rt::sleep_for(kSaveDelay);
  if (MOVE_SEQ.load() != seq) co_return;  // the user moved it again; that move saves
  auto save = [&prefs_file, x, y] { return settings::prefs::LocalPrefs::update_badge_position(prefs_file, x, y); };
  try {
    auto saved = co_await base::rt::run_blocking(save);
    if (!saved) base::log::warn(kBadgeTarget, "the badge's place could not be saved: {}", saved.error().message());
  } catch (const std::exception&) {
  }
}

void on_move(const app::App& app, shell::PhysicalPosition to) {
  if (app::ms_since(app::wall_ms(app), PLACED_AT_MS.load()) < kEchoGuardMs) return;
  BASE_X.store(to.x);
  BASE_Y.store(to.y);
  const std::uint64_t seq = MOVE_SEQ.fetch_add(1) + 1;
  if (app.tasks != nullptr) app.tasks->spawn(save_when_settled(app.places.prefs_file, seq, to.x, to.y), "badge-save");
}
}  // namespace

void sync_badge(const app::App& app, bool wanted) {
  const bool shown = SHOWN.load();
  if (wanted == shown) return;
  if (!wanted) {
    app::hide_window(app, kBadge);
    SHOWN.store(false);
    fit_badge(app, 40);
    return;
  }
  if (app.shell->has_window(kBadge)) place(app);
  app::show_window(app, kBadge);
  SHOWN.store(true);
}

void sync_badge(const app::App& app, const tray::snapshot::AppSnapshot& snap) {
  const auto* recording = std::get_if<tray::snapshot::RecordingStatus>(&snap.status);
  sync_badge(app, recording != nullptr && recording->badge_visible);
}

void fit_badge(const app::App& app, double height) {
  if (!app.shell->has_window(kBadge)) return;
  if (!app.shell->set_size(kBadge, shell::LogicalSize{184, std::min(220.0, std::max(40.0, height))})) return;
  const auto monitor = app.shell->current_monitor(kBadge);
  const auto size = app.shell->outer_size(kBadge);
  if (!monitor || !*monitor || !size) return;
  const std::int32_t y = app::geometry::keep_bottom_on(BASE_Y.load(), size->height, (*monitor)->work_area);
  move_to(app, {BASE_X.load(), y});
}

void watch_badge_moves(const app::App& app) {
  if (!app.shell->has_window(kBadge)) return;
  auto on_event = [&app](shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::Moved) on_move(app, event.position);
  };
  (void)app.shell->on_window_event(kBadge, std::move(on_event));
}

}  // namespace movrel_desktop_lib::badge
