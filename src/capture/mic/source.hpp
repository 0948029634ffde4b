#pragma once
// The microphone source: records the chosen input device, or the system default, as one live
// stream, and keeps one stream delivering for as long as it runs. Its worker "movrel-mic-worker"
// falls back to the default input while the chosen device is missing and moves back to it
// without a gap (the new stream opens silently while the old one records), and rebuilds the
// stream when the default input changes under a default-input recording, when the audio service
// restarts, when the stream fails, or when the device's nominal rate changes.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::stream_mic); the folder says which source the file belongs to.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/health.hpp"
#include "capture/pump.hpp"
#include "capture/restart.hpp"
#include "capture/source.hpp"
#include "capture/mic/stream.hpp"
#include "capture/worker.hpp"
#include "clock/clock.hpp"
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::capture::stream_mic {

struct MicSourceEnv {
  std::shared_ptr<ca::AudioHardware> hw;
  std::shared_ptr<ca::stream::Host> host;
  std::shared_ptr<MicPlatform> platform;
  std::shared_ptr<const clock::Clock> clock = clock::system_clock();
  restart::RestartPolicy policy = restart::kPolicy;
  // How the worker's waits pass: its event poll, its timed checks and its rebuilds' back-off.
  std::shared_ptr<base::timing::Timing> timing = base::timing::shared_real();
};

// True when the device list holds a device with exactly this id.
bool input_device_available(ca::AudioHardware& hw, const MicPlatform& platform, std::string_view id);

using Live = std::unique_ptr<LiveMic>;

struct MicWorker {
  MicSourceEnv env;
  restart::MicTarget target;
  std::shared_ptr<pump::SharedSink> sink;
  std::shared_ptr<health::SourceMeter> meter;
  std::shared_ptr<worker::SourceState> state;
  std::shared_ptr<restart::RestartCoordinator> coordinator;

  // The thread's body: the panic boundary around the passes; releases the stream at the end.
  void run(Live live, const std::atomic<bool>& stop);
  MicEnv mic_env() const { return {env.host, env.platform}; }
};

class StreamMicCapture final : public MicSource {
 public:
  explicit StreamMicCapture(MicSourceEnv env);
  ~StreamMicCapture() override;

  std::expected<void, CaptureError> start(std::optional<std::string> device_id, ChunkSink sink) override;
  void stop() override;
  SourceHealth health() const override;
  bool fell_back() const override;
  std::optional<std::string> input_name() const override;

 private:
  MicSourceEnv env_;
  worker::Run run_{kLogTarget, "microphone", "the microphone"};
};

}  // namespace movrel_desktop_lib::capture::stream_mic
