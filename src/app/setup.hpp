#pragma once
// Start-up's wiring: every long-lived service created once, in a fixed order, handed what it needs
// and registered in the application handle; then the background tasks and the launch decision.
// Each is logged ("start-up: <service>") as it is set up, so a log shows the order and any gap.
// When the upload queue cannot open, the transcriber, the runtime and everything that needs the
// runtime stay absent for the whole run, and the rest still starts.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib {
namespace platform::secret {
class Backend;
}
namespace platform::power {
class PowerSource;
}
namespace platform::coreaudio {
class SimWorld;
}
namespace clock {
class Clock;
}
namespace api {
class DeviceApi;
}
namespace detect::mac::live {
struct SamplerDeps;
}
namespace capture {
class MicSource;
class CallSource;
}

namespace app {

inline constexpr auto kLaunchDelay = std::chrono::milliseconds(400);

// What this computer provides to start-up; tests hand in stand-ins.
struct Platform {
  std::shared_ptr<platform::secret::Backend> secrets;      // the desktop's secret store
  std::shared_ptr<platform::power::PowerSource> power;     // logind
  std::shared_ptr<platform::coreaudio::SimWorld> audio;    // the audio system the sources record from
  std::shared_ptr<clock::Clock> clock;                     // the system clock
  url::Url api_base;                                       // the device API
  std::string app_version;
  bool detection = true;  // the call-detection poller over this computer's processes
  // What detection reads: a scenario's simulated computer; none: this machine's processes.
  std::shared_ptr<const detect::mac::live::SamplerDeps> detection_world;

  // This computer, with the device API under the service address `website`.
  static Platform this_computer(const url::Url& website);
};

struct SetupError {
  std::string detail;
  const std::string& message() const { return detail; }
};

// The setup step, on the main thread once the shell is ready. Fails only when the tray icon
// cannot be made.
std::expected<void, SetupError> setup(App& app, const Platform& platform);

std::shared_ptr<auth::session::AuthSession> build_session(App& app, const Platform& platform);
std::shared_ptr<queue::UploadQueue> start_queue(App& app, const Platform& platform,
                                                const std::shared_ptr<auth::session::AuthSession>& session);
std::shared_ptr<transcribe::Transcriber> start_transcriber(App& app, const Platform& platform,
                                                          const std::shared_ptr<auth::session::AuthSession>& session,
                                                          const std::shared_ptr<queue::UploadQueue>& queue);
std::shared_ptr<runtime::Runtime> start_runtime(App& app, const Platform& platform,
                                                const std::shared_ptr<auth::session::AuthSession>& session,
                                                const std::shared_ptr<queue::UploadQueue>& queue,
                                                const std::shared_ptr<runtime::account::AccountMemory>& account);
void start_power(App& app, const Platform& platform, const std::shared_ptr<runtime::Runtime>& runtime);
void start_updates(App& app, const std::shared_ptr<runtime::Runtime>& runtime,
                   const std::shared_ptr<transcribe::Transcriber>& transcriber);
// The install gate's question to the transcriber: does a speed test (or the English check) run?
// An atomic read, never the hub's lock, so the gate answers whatever the hub is doing.
std::function<bool()> speed_test_running(std::weak_ptr<transcribe::Transcriber> hub);

// The microphone, the call-audio source, and whether call audio counts as denied.
struct CaptureSources {
  std::unique_ptr<capture::MicSource> mic;
  std::unique_ptr<capture::CallSource> call;
  std::function<bool()> call_audio_denied;
};
CaptureSources capture_sources(const Platform& platform);

// What the commands reach on this computer, over the same audio world as the recorder.
std::shared_ptr<const Facilities> this_computer_facilities(const App& app, const Platform& platform);

}  // namespace app
}  // namespace movrel_desktop_lib
