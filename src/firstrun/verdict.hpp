#pragma once
// What one track delivered during the first-run audio test, its live level, and the verdict whether
// sound really arrived. The capture side only appends (`sink_into`); levels and verdicts are plain
// loops over the samples, taken under the record's lock.
//
//   auto mic = std::make_shared<firstrun::Heard>();
//   source.start(std::nullopt, firstrun::sink_into(mic, timer));
//   float level = firstrun::level_since_last(*mic);
//   TrackVerdict v = firstrun::verdict_of(false, *mic, t0_ms);
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capture/source.hpp"
#include "pieces/types.hpp"
#include "update/timer.hpp"

namespace movrel_desktop_lib::firstrun {

enum class TrackVerdict : std::uint8_t { Working, Silent, ZerosFromStart, NoBuffers };

// "working", "silent", "zeros_from_start", "no_buffers".
std::string_view verdict_text(TrackVerdict v);

// One track's chunks in arrival order, shared by the capture sink and the test.
struct Heard {
  std::mutex mu;
  std::vector<pieces::PcmChunk> chunks;      // under mu
  std::optional<std::uint64_t> first_at_ms;  // under mu; when the first chunk with samples came
  std::size_t consumed = 0;                  // under mu; chunks the level meter has read
};

// Notes the arrival time of the first chunk with samples (on `timer`'s clock) and appends every
// chunk, empty ones too.
capture::ChunkSink sink_into(std::shared_ptr<Heard> heard, std::shared_ptr<update::Timer> timer);

// The level, 0 to 1, of what arrived since the last call: -60 dBFS and below is 0, full scale 1.
float level_since_last(Heard& heard);

// No buffers when nothing with samples came, or the first came more than 2 s after `t0_ms`.
TrackVerdict verdict_of(bool call_track, Heard& heard, std::uint64_t t0_ms);

// Working when loud long enough (call: above -55 dB for 300 ms; microphone: above -45 dB for
// 500 ms, in windows of 1/20 s), silent when some sample is not zero, else zeros from the start.
TrackVerdict verdict(bool call_track, std::span<const pieces::PcmChunk> chunks);

}  // namespace movrel_desktop_lib::firstrun
