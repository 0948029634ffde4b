#include "shell/config.hpp"

namespace movrel_desktop_lib::shell {

WindowSpec window_spec(const shell_config::WindowConfig& w) {
  // A click that acts while the app is inactive (first mouse) is what X11 does anyway.
  return WindowSpec{.label = w.label,
                    .title = w.title,
                    .size = {w.width, w.height},
                    .max_height = w.max_height,
                    .center = w.center,
                    .decorations = w.decorations,
                    .focus = w.focus,
                    .focusable = w.focusable,
                    .always_on_top = w.always_on_top,
                    .skip_taskbar = w.skip_taskbar,
                    .resizable = w.resizable,
                    .minimizable = w.minimizable,
                    .maximizable = w.maximizable};
}

std::vector<WindowSpec> window_specs(const shell_config::Config& config) {
  std::vector<WindowSpec> out;
  for (const auto& w : config.app.windows) {
    if (w.create) out.push_back(window_spec(w));
  }
  return out;
}

}  // namespace movrel_desktop_lib::shell
