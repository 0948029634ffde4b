#pragma once
// How the application ends, and how it is started other than by the user: every exit first stops
// a recording in progress (so no meeting is cut off inside a piece) and tells the transcriber to
// end its helper processes; a second launch hands over to the running one; the login item follows
// the user's preference.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/rt.hpp"

namespace movrel_desktop_lib::app {

// Set once the recording controller confirmed a stop for exit; never reset.
inline std::atomic<bool> STOPPED_FOR_EXIT{false};

inline constexpr auto kExitStopWait = std::chrono::milliseconds(3'000);

// Tells the transcriber to quit, then (unless already confirmed) sends the controller the user's
// Stop and waits up to `wait` for it to have handled everything sent before. Blocks its caller.
void stop_recording_before_exit(App& app, std::atomic<bool>& stopped = STOPPED_FOR_EXIT,
                                std::chrono::milliseconds wait = kExitStopWait);

// The shell's exit-requested callback: stops the recording; the exit always goes on.
void run_event_handler(App& app, int exit_code);

// The command "quit": ends a running call-audio test, stops the recording on the blocking pool,
// then asks the shell to exit with 0. The caller answers the page with null afterwards.
base::rt::Task<void> quit(App& app);

// A second launch: its arguments and folder are ignored; the launch decision runs again.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

// Brings the login item in line with the preference, once per launch.
void apply_autostart(App& app);
// The same for a program at `exe` (none: the system cannot tell where it runs from).
void apply_autostart(App& app, const std::optional<std::string>& exe);

// True when one of the arguments (the program path included) is exactly "--autostarted".
bool started_by_login_item(const std::vector<std::string>& args);
// The same for this process.
bool started_by_login_item();
// This process's command line, as the kernel has it.
std::vector<std::string> process_args();

// This program's path as text (invalid UTF-8 replaced), or none when the system cannot tell.
std::optional<std::string> current_exe_text();

}  // namespace movrel_desktop_lib::app
