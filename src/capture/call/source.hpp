#pragma once
// The call-audio source: opens a process tap on the call application within 5 s and leaves it to
// the worker thread "movrel-call-tap", which re-describes the tap when the application's processes
// change, rebuilds it when the default output changes, the audio service restarts or the tap falls
// quiet while its application plays, checks the labelled rate at the first delivery, and follows
// whether a playing application is only ever heard as silence (a denied permission).
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::mac::live); the folder says which source the file belongs to.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/health.hpp"
#include "capture/call/process_tree.hpp"
#include "capture/call/tap.hpp"
#include "capture/pump.hpp"
#include "capture/restart.hpp"
#include "capture/source.hpp"
#include "capture/worker.hpp"
#include "clock/clock.hpp"
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::capture::mac::live {

namespace ca = platform::coreaudio;
inline constexpr std::string_view kLogTarget = "movrel_desktop_lib::capture::mac::live";

struct CallEnv {
  std::shared_ptr<ca::AudioHardware> hw;
  std::shared_ptr<ca::ProcessInfo> procs;
  std::shared_ptr<const clock::Clock> clock = clock::system_clock();
  restart::RestartPolicy policy = restart::kPolicy;
  // How the worker's waits pass: its event poll, its timed checks and its rebuilds' back-off.
  std::shared_ptr<base::timing::Timing> timing = base::timing::shared_real();
};

std::vector<ca::ObjectId> sorted(std::vector<ca::ObjectId> ids);

using Live = std::unique_ptr<tap::TapSession>;

// The worker's fixed data, moved into the worker thread.
struct CallWorker {
  CallEnv env;
  std::int32_t mute_behavior = 0;
  CallTarget target;
  std::shared_ptr<pump::SharedSink> sink;
  std::shared_ptr<health::SourceMeter> meter;
  std::shared_ptr<worker::SourceState> state;
  std::shared_ptr<health::DeniedDetector> denied;
  std::shared_ptr<restart::RestartCoordinator> coordinator;

  // The start routine of a rebuild: plan the target and open a tap session.
  std::shared_ptr<restart::StartRoutine<Live>> rebuild() const;
  // The thread's body: the panic boundary around the passes; releases the session at the end.
  void run(Live session, const std::atomic<bool>& stop);
};

class MacCallCapture final : public CallSource {
 public:
  explicit MacCallCapture(CallEnv env);
  ~MacCallCapture() override;

  std::expected<void, CaptureError> start(const CallTarget& target, ChunkSink sink) override;
  void stop() override;
  SourceHealth health() const override;

  // The denied detector of the current run (each start installs a fresh one), for the permission
  // check that asks on demand.
  std::shared_ptr<const health::DeniedDetector> denied_detector() const;
  bool denied_now() const;

 private:
  CallEnv env_;
  std::int32_t mute_behavior_ = 0;
  worker::Run run_{kLogTarget, "call audio", "the call tap"};
  mutable std::mutex denied_mu_;
  std::shared_ptr<health::DeniedDetector> denied_;  // the current run's, guarded by denied_mu_
};

}  // namespace movrel_desktop_lib::capture::mac::live
