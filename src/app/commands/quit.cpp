#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "app/exit.hpp"

namespace movrel_desktop_lib::app::commands {

base::rt::Task<Answer> quit(App& app, Args) {
  co_await app::quit(app);
  co_return Json(nullptr);
}

}  // namespace movrel_desktop_lib::app::commands
