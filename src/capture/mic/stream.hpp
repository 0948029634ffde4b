#pragma once
// One live microphone stream: the device chosen by id (or the default input), its default input
// configuration, the hand-over to a pump, and the input stream itself, which lives on its own
// thread "movrel-mic". The data callback turns each buffer into mono float samples with a capture
// time; the error callback marks the stream failed so that the source rebuilds it. A stream
// delivers to the source's sink only while its delivering flag is set, so that a new stream can be
// opened silently beside the one that records and take over without overlap.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::stream_mic); the folder says which source the file belongs to.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.hpp"
#include "capture/error.hpp"
#include "capture/health.hpp"
#include "capture/pump.hpp"
#include "base/timing.hpp"
#include "clock/clock.hpp"
#include "platform/coreaudio/hardware.hpp"
#include "platform/coreaudio/stream.hpp"

namespace movrel_desktop_lib::capture::stream_mic {

namespace ca = platform::coreaudio;
inline constexpr std::string_view kLogTarget = "movrel_desktop_lib::capture::stream_mic";
inline constexpr std::size_t kScratchSamples = 16'384;
inline constexpr std::uint64_t kReadyWithinMs = 5'000;

class RateWatch {
 public:
  virtual ~RateWatch() = default;
  // True when the device's nominal rate now differs from the rate the stream was opened at.
  virtual bool really_changed() = 0;
};

// The platform hooks of the microphone.
class MicPlatform {
 public:
  virtual ~MicPlatform() = default;
  virtual bool is_hidden(std::string_view device_name) const = 0;
  virtual std::unique_ptr<RateWatch> rate_watch(const std::optional<std::string>& device_id,
                                                std::uint32_t opened_rate) const = 0;
};

struct MicEnv {
  std::shared_ptr<ca::stream::Host> host;
  std::shared_ptr<MicPlatform> platform;
};

struct Stop {};

struct MicSession {
  std::optional<base::Sender<Stop>> stop;  // dropping it ends the stream thread
  std::jthread thread;
};

struct LiveMic {
  MicSession session;
  std::string name;
  std::optional<std::string> id;
  std::shared_ptr<std::atomic<bool>> failed;
  pump::Pump pump;
  std::unique_ptr<RateWatch> rate_watch;
  bool fell_back = false;
  std::shared_ptr<std::atomic<bool>> deliver;

  ~LiveMic() { close(); }
  // Stops the stream thread (so the device's callbacks stop), then releases the rest in order.
  void close();
};

std::optional<std::string> device_id(const ca::stream::Device& device);
// "Unknown microphone" when the name cannot be read.
std::string device_name(const ca::stream::Device& device);

// Converts and down-mixes one interleaved buffer and pushes it in parts of at most the scratch
// buffer's length; real-time safe.
void deliver_buffer(pump::RtProducer& producer, std::span<float> scratch, const ca::stream::InputData& data,
                    std::uint16_t channels, std::uint32_t rate, std::uint64_t now_ms);
bool supported(ca::stream::SampleFormat f);

std::expected<std::unique_ptr<LiveMic>, CaptureError> open_mic(const MicEnv& env, std::optional<std::string> id,
                                                               bool fell_back, std::shared_ptr<pump::SharedSink> sink,
                                                               bool deliver, std::shared_ptr<health::SourceMeter> meter,
                                                               std::shared_ptr<const clock::Clock> clock,
                                                               base::timing::Timing& t = base::timing::real());

}  // namespace movrel_desktop_lib::capture::stream_mic
