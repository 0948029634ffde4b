#include "app/app.hpp"
#include "app/commands/command.hpp"

namespace movrel_desktop_lib::app::commands {

base::rt::Task<Answer> quit(App&, Args) { co_return std::unexpected(std::string(kStarting)); }

}  // namespace movrel_desktop_lib::app::commands
