#pragma once
// The one handler of every command the pages invoke. It matches the name exactly against the fixed
// set of commands, reads the arguments strictly from the invocation's JSON object, and answers the
// invocation once: at once for a command that runs on the main thread, later from its task on the
// shared task runtime for the others. Authority is the shell's business (it admits only the app's
// own pages); the handler never looks at the invoking window.
//
//   shell->set_command_handler([&app](shell::Invocation& call) { return app::dispatch_command(app, call); });
//
// `app` must outlive the task runtime, since tasks still running refer to it.
#include "shell/shell.hpp"

namespace movrel_desktop_lib::app {

struct App;

// True when the name is a command (the invocation has then been moved out and is answered by it);
// false leaves the invocation untouched for the shell to reject.
bool dispatch_command(App& app, shell::Invocation& call);

}  // namespace movrel_desktop_lib::app
