#include "app/windows.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/geometry.hpp"
#include "auth/session.hpp"
#include "base/log.hpp"
#include "permissions/permissions.hpp"
#include "runtime/account.hpp"
#include "tray/popover.hpp"

namespace movrel_desktop_lib::app {

namespace {
constexpr std::string_view kWindowsTarget = "movrel_desktop_lib::app::windows";

void announce(const App& app, std::string_view label, bool visible) {
  (void)app.shell->emit("window-visibility", WindowVisibility{std::string(label), visible}.to_json());
}

std::optional<settings::prefs::LocalPrefs> read_window_prefs(const App& app) {
  auto prefs = settings::prefs::LocalPrefs::load_or_create(app.places.prefs_file);
  if (!prefs) return std::nullopt;
  return std::move(*prefs);
}

bool has_account(const App& app) {
  if (app.services.session && app.services.session->account()) return true;
  return app.services.account && app.services.account->get().has_value();
}
}  // namespace

shell::Json WindowVisibility::to_json() const { return shell::Json{{"label", label}, {"visible", visible}}; }

shell::Json AppearanceChanged::to_json() const {
  return shell::Json{{"appearance", settings::prefs::appearance_name(appearance)}};
}

std::uint64_t wall_ms(const App& app) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.clock->wall().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool takes_focus(std::string_view label) { return label != kBadge && label != kAsk; }

void show_window(const App& app, std::string_view label) {
  if (!app.shell->has_window(label)) {
    base::log::warn(kWindowsTarget, "no window {}", label);
    return;
  }
  if (auto shown = app.shell->show(label); !shown) {
    base::log::warn(kWindowsTarget, "could not show window {}: {}", label, shown.error().message());
    return;
  }
  if (takes_focus(label)) (void)app.shell->focus(label);
  announce(app, label, true);
}

void hide_window(const App& app, std::string_view label) {
  if (label == kFirstRun) permissions::ASK_FLAGS.stop_test.store(1);
  if (!app.shell->has_window(label)) return;
  if (auto hidden = app.shell->hide(label); !hidden) {
    base::log::warn(kWindowsTarget, "could not hide window {}: {}", label, hidden.error().message());
    return;
  }
  announce(app, label, false);
}

void front_if_shown(const App& app, std::string_view label) {
  if (!app.shell->has_window(label)) return;
  if (app.shell->is_visible(label).value_or(false)) show_window(app, label);
}

shell::Theme theme_for(settings::prefs::Appearance appearance) {
  switch (appearance) {
    case settings::prefs::Appearance::Light: return shell::Theme::Light;
    case settings::prefs::Appearance::Dark: return shell::Theme::Dark;
    case settings::prefs::Appearance::System: break;
  }
  return shell::Theme::System;
}

void apply_appearance(const App& app, settings::prefs::Appearance appearance) {
  (void)app.shell->set_theme(theme_for(appearance));
  (void)app.shell->emit("appearance", AppearanceChanged{appearance}.to_json());
}

void watch_window_close(const App& app, std::string label) {
  auto on_event = [&app, label](shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    event.prevent_close();
    if (label == kSignIn && app.services.session) app.services.session->cancel_sign_in();
    hide_window(app, label);
  };
  (void)app.shell->on_window_event(label, std::move(on_event));
}

LaunchChoice launch_choice(std::optional<bool> first_run_done, bool has_account, bool autostarted,
                           bool second_launch) {
  LaunchChoice choice = first_run_done.value_or(true) ? LaunchChoice::TrayPopover : LaunchChoice::FirstRun;
  if (!has_account) choice = LaunchChoice::SignIn;
  // A login-item start stays quiet in the menu bar; the user did not ask to see anything.
  if (!second_launch && autostarted) return LaunchChoice::Nothing;
  return choice;
}

namespace {
LaunchChoice current_launch_choice(const App& app, bool autostarted, bool second_launch) {
  const auto prefs = read_window_prefs(app);
  const std::optional<bool> done = prefs ? std::optional<bool>(prefs->first_run_done) : std::nullopt;
  return launch_choice(done, has_account(app), autostarted, second_launch);
}
}  // namespace

void prepare_launch(const App& app, bool autostarted) {
  std::string_view label;
  switch (current_launch_choice(app, autostarted, false)) {
    case LaunchChoice::Nothing: return;
    case LaunchChoice::SignIn: label = kSignIn; break;
    case LaunchChoice::TrayPopover: label = kTray; break;
    case LaunchChoice::FirstRun: label = kFirstRun; break;
  }
  (void)app.shell->prepare(label);
}

void show_launch(const App& app, bool autostarted, bool second_launch) {
  switch (current_launch_choice(app, autostarted, second_launch)) {
    case LaunchChoice::Nothing: return;
    case LaunchChoice::SignIn: return show_window(app, kSignIn);
    case LaunchChoice::TrayPopover: return tray::show_popover(app);
    case LaunchChoice::FirstRun: return show_first_run_if_needed(app);
  }
}

void show_first_run_if_needed(const App& app) {
  const auto prefs = read_window_prefs(app);
  if (!prefs || prefs->first_run_done) return;
  hide_window(app, kTray);
  show_window(app, kFirstRun);
}

void fit_ask(const App& app, double height) {
  if (!app.shell->has_window(kAsk)) return;
  const shell::LogicalSize size{360, std::min(320.0, std::max(96.0, height))};
  if (!app.shell->set_size(kAsk, size)) return;
  place_ask(app);
}

void place_ask(const App& app) {
  if (!app.shell->has_window(kAsk)) return;
  const auto monitor = app.shell->primary_monitor();
  const auto size = app.shell->outer_size(kAsk);
  if (!monitor || !*monitor || !size) {
    base::log::debug(kWindowsTarget, "the ask window could not be placed: no screen information");
    return;
  }
  const auto& m = **monitor;
  (void)app.shell->set_position(kAsk, geometry::top_right(m.work_area, *size, geometry::margin(m.scale_factor)));
}

void AskWindow::show_ask(const session::controller::DetectedCall&) {
  on_main([&app = app_] {
    place_ask(app);
    show_window(app, kAsk);
  });
}

void AskWindow::hide_ask() {
  on_main([&app = app_] { hide_window(app, kAsk); });
}

void AskWindow::on_main(std::function<void()> work) {
  if (!app_.shell->post(std::move(work))) base::log::warn(kWindowsTarget, "the ask window could not be reached");
}

}  // namespace movrel_desktop_lib::app
