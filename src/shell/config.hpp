#pragma once
// The shell configuration's window records in the shell's own terms.
#include <vector>

#include "shell/shell.hpp"
#include "shell_config/shell_config.hpp"

namespace movrel_desktop_lib::shell {

WindowSpec window_spec(const shell_config::WindowConfig& window);
// In the configuration's order, which is the order the windows are made in.
std::vector<WindowSpec> window_specs(const shell_config::Config& config);

}  // namespace movrel_desktop_lib::shell
