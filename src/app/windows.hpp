#pragma once
// The run-time rules of the six windows: showing (with or without focus), hiding, a close request,
// the colour theme, the ask window's size and place, and the launch decision. Windows are never
// closed: a close request hides. Every shown or hidden window is announced to the pages with
// "window-visibility" — only after the shell did it, so a page never hears of a change that did not
// happen. Every function may be called from any thread; the shell carries the work to its main thread.
//
// The handlers registered here (and by the tray and the badge) and AskWindow keep a reference to the
// application handle, not a copy, so they see the services start-up registers after them; the handle
// must outlive the shell's handlers and the recording controller (start-up keeps it for the whole run).
//
//   app::show_window(app, app::kSettings);   // focused; {"label":"settings","visible":true}
//   app::show_launch(app, autostarted, false);
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "session/controller/controller.hpp"
#include "settings/prefs.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::app {

inline constexpr std::string_view kTray = "tray";
inline constexpr std::string_view kSignIn = "sign-in";
inline constexpr std::string_view kFirstRun = "first-run";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kAsk = "ask";
inline constexpr std::string_view kBadge = "badge";

// Payload of "window-visibility": {"label":…,"visible":…}.
struct WindowVisibility {
  std::string label;
  bool visible = false;
  shell::Json to_json() const;
};

// Payload of "appearance": {"appearance":"system"|"light"|"dark"}.
struct AppearanceChanged {
  settings::prefs::Appearance appearance = settings::prefs::Appearance::System;
  shell::Json to_json() const;
};

// Wall-clock milliseconds since the Unix epoch (0 before it), the time base of the echo guards.
std::uint64_t wall_ms(const App& app);
// How long ago `then` was; 0 when it lies ahead.
inline std::uint64_t ms_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// "ask" and "badge" never take focus from the user's current application.
bool takes_focus(std::string_view label);

void show_window(const App& app, std::string_view label);
// Unconditional: done and announced even when the window was hidden already. Hiding "first-run" also
// stops a running call-audio test, whose window is going away.
void hide_window(const App& app, std::string_view label);
// Shows (and so raises) the window again only when it is visible.
void front_if_shown(const App& app, std::string_view label);

// System follows the desktop's light or dark mode; light and dark force it.
shell::Theme theme_for(settings::prefs::Appearance appearance);
void apply_appearance(const App& app, settings::prefs::Appearance appearance);

// The close rule for one window: the close is refused and the window hidden; closing "sign-in" also
// cancels a sign-in that waits in the browser.
void watch_window_close(const App& app, std::string label);

// In this order.
enum class LaunchChoice : std::uint8_t { Nothing, SignIn, TrayPopover, FirstRun };

// first_run_done: none when the preferences could not be read (treated as done).
LaunchChoice launch_choice(std::optional<bool> first_run_done, bool has_account, bool autostarted,
                           bool second_launch);
// Called once at start-up (second_launch false) and for each second launch (autostarted false).
void show_launch(const App& app, bool autostarted, bool second_launch);
// Before the start-up's show_launch: the page of the window it would show now starts loading, so
// the window is ready when it comes.
void prepare_launch(const App& app, bool autostarted);
void show_first_run_if_needed(const App& app);

// The ask window is 360 points wide and as high as its page (96 to 320 points), at the top right of
// the primary monitor's work area.
void fit_ask(const App& app, double height);
void place_ask(const App& app);

// The recording controller's window: show_ask and hide_ask only post to the main thread, so the
// controller's thread never waits for the shell.
class AskWindow final : public session::controller::SessionUi {
 public:
  explicit AskWindow(const App& app) : app_(app) {}
  void show_ask(const session::controller::DetectedCall& call) override;
  void hide_ask() override;

 private:
  void on_main(std::function<void()> work);
  const App& app_;
};

}  // namespace movrel_desktop_lib::app
