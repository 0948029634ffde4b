#include "app/commands/window_ops.hpp"

#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::app::commands {

void show_window(App& app, std::string_view label) {
  if (auto shown = app.shell->show(label); !shown) {
    base::log::warn(kTarget, "the window {} could not be shown: {}", label, shown.error().message());
    return;
  }
  (void)app.shell->focus(label);
}

void hide_window(App& app, std::string_view label) {
  if (auto hidden = app.shell->hide(label); !hidden) {
    base::log::warn(kTarget, "the window {} could not be hidden: {}", label, hidden.error().message());
  }
}

void show_first_run_if_needed(App& app) {
  hide_window(app, "tray");
  show_window(app, "first-run");
}

void front_if_shown(App& app, std::string_view label) {
  if (auto visible = app.shell->is_visible(label); visible && *visible) show_window(app, label);
}

void apply_appearance(App& app, shell::Theme theme) {
  (void)app.shell->set_theme(theme);
  Json payload = Json::object();
  payload["appearance"] = theme == shell::Theme::Dark ? "dark" : theme == shell::Theme::Light ? "light" : "system";
  (void)app.shell->emit("appearance", payload);
}

void notify_settings(App&) {}

}  // namespace movrel_desktop_lib::app::commands

namespace movrel_desktop_lib::app::commands {

void fit_window(App&, Fit, double) {}

}  // namespace movrel_desktop_lib::app::commands
