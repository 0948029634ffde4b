#pragma once
// The window operations the commands ask of the app shell, in one place.
#include <string_view>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::app {
struct App;
}

namespace movrel_desktop_lib::app::commands {

void show_window(App& app, std::string_view label);
void hide_window(App& app, std::string_view label);
// Hides the popover and shows the first run when it is not finished yet.
void show_first_run_if_needed(App& app);
// Brings the window to the front when it is shown.
void front_if_shown(App& app, std::string_view label);
// The theme of every window, then "appearance" to every window.
void apply_appearance(App& app, shell::Theme theme);
// Wakes the settings task so that the workspace settings are fetched at once.
void notify_settings(App& app);

}  // namespace movrel_desktop_lib::app::commands

namespace movrel_desktop_lib::app::commands {

enum class Fit { Tray, Ask, Badge };
// Sizes the window to its page's content height (finite).
void fit_window(App& app, Fit which, double height);

}  // namespace movrel_desktop_lib::app::commands
