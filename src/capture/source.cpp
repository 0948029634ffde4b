#include "capture/source.hpp"

#include "base/log.hpp"

namespace movrel_desktop_lib::capture {

namespace {
constexpr std::string_view kTarget = "movrel_desktop_lib::capture";
}

std::expected<bool, CaptureError> start_pair(MicSource& mic, std::optional<std::string> device_id, ChunkSink mic_sink,
                                             std::optional<CallPart> call) {
  if (auto started = mic.start(std::move(device_id), std::move(mic_sink)); !started) {
    return std::unexpected(std::move(started.error()));
  }
  if (!call || call->source == nullptr) return false;
  if (auto started = call->source->start(call->target, std::move(call->sink)); !started) {
    base::log::warn(kTarget, "call audio did not start, recording the microphone only: {}", started.error().message());
    return false;
  }
  return true;
}

}  // namespace movrel_desktop_lib::capture
