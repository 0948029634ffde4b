#pragma once
// What the commands reach on this computer besides the shell and the services: the microphone
// list, the privacy permissions with the call-audio test, and the system's version. Start-up fills
// it once; tests hand in simulated parts.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/source.hpp"
#include "permissions/this_mac.hpp"

namespace movrel_desktop_lib::app {

struct Facilities {
  std::function<std::vector<capture::InputDevice>()> microphones;
  // The system's answers and the call-audio test built on them.
  permissions::mac::Wiring call_audio;
  // The system's version text ("14.5"), none when it cannot be read.
  std::function<std::optional<std::string>()> os_version;
  // The running program's path as text, none when it cannot be found.
  std::function<std::optional<std::string>()> current_exe;
};

}  // namespace movrel_desktop_lib::app
