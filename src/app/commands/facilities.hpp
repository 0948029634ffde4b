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
#include "update/timer.hpp"
#include "permissions/this_mac.hpp"

namespace movrel_desktop_lib::app {

// A fresh pair of capture sources for the first-run test.
struct TestSources {
  std::unique_ptr<capture::MicSource> mic;
  std::unique_ptr<capture::CallSource> call;
};

struct Facilities {
  std::function<std::vector<capture::InputDevice>()> microphones;
  // The system's answers and the call-audio test built on them.
  permissions::mac::Wiring call_audio;
  // The system's version text ("14.5"), none when it cannot be read.
  std::function<std::optional<std::string>()> os_version;
  // The running program's path as text, none when it cannot be found.
  std::function<std::optional<std::string>()> current_exe;
  std::function<TestSources()> capture_sources;
  // The first-run test's clock.
  std::shared_ptr<update::Timer> test_timer = update::steady_timer();
};

}  // namespace movrel_desktop_lib::app
