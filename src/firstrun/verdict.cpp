#include "firstrun/verdict.hpp"

#include <algorithm>
#include <cmath>

namespace movrel_desktop_lib::firstrun {

namespace {

constexpr std::uint64_t kFirstChunkWithinMs = 2'000;

struct Loudness {
  double threshold_db;
  std::uint64_t min_us;
};

constexpr Loudness kCall{-55.0, 300'000};
constexpr Loudness kMic{-45.0, 500'000};

double rms(std::span<const float> samples) {
  double sum = 0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace

std::string_view verdict_text(TrackVerdict v) {
  switch (v) {
    case TrackVerdict::Working: return "working";
    case TrackVerdict::Silent: return "silent";
    case TrackVerdict::ZerosFromStart: return "zeros_from_start";
    case TrackVerdict::NoBuffers: return "no_buffers";
  }
  return "no_buffers";
}

capture::ChunkSink sink_into(std::shared_ptr<Heard> heard, std::shared_ptr<update::Timer> timer) {
  return [heard = std::move(heard), timer = std::move(timer)](pieces::PcmChunk chunk) {
    std::lock_guard lock(heard->mu);
    if (!heard->first_at_ms && !chunk.samples.empty()) heard->first_at_ms = timer->now_ms();
    heard->chunks.push_back(std::move(chunk));
  };
}

float level_since_last(Heard& heard) {
  std::lock_guard lock(heard.mu);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = heard.consumed; i < heard.chunks.size(); ++i) {
    for (const float s : heard.chunks[i].samples) sum += static_cast<double>(s) * s;
    count += heard.chunks[i].samples.size();
  }
  heard.consumed = heard.chunks.size();
  if (count == 0) return 0.0F;
  const double r = std::sqrt(sum / static_cast<double>(count));
  const float db = 20.0F * std::log10(std::max(static_cast<float>(r), 1e-9F));
  return std::clamp((db + 60.0F) / 60.0F, 0.0F, 1.0F);
}

TrackVerdict verdict_of(bool call_track, Heard& heard, std::uint64_t t0_ms) {
  std::lock_guard lock(heard.mu);
  if (!heard.first_at_ms) return TrackVerdict::NoBuffers;
  const std::uint64_t late = *heard.first_at_ms - std::min(*heard.first_at_ms, t0_ms);
  if (late > kFirstChunkWithinMs) return TrackVerdict::NoBuffers;
  return verdict(call_track, heard.chunks);
}

TrackVerdict verdict(bool call_track, std::span<const pieces::PcmChunk> chunks) {
  const bool any_samples = std::ranges::any_of(chunks, [](const pieces::PcmChunk& c) { return !c.samples.empty(); });
  if (!any_samples) return TrackVerdict::NoBuffers;

  const Loudness need = call_track ? kCall : kMic;
  std::uint64_t loud_us = 0;
  for (const auto& chunk : chunks) {
    if (chunk.rate_hz == 0 || chunk.samples.empty()) continue;
    std::size_t window = chunk.rate_hz / 20;
    if (window < 2) window = 1;
    const std::span<const float> all(chunk.samples);
    for (std::size_t at = 0; at < all.size(); at += window) {
      const auto part = all.subspan(at, std::min(window, all.size() - at));
      const double db = 20.0 * std::log10(std::max(rms(part), 1e-9));
      if (db > need.threshold_db) loud_us += part.size() * 1'000'000ULL / chunk.rate_hz;
    }
  }
  if (loud_us >= need.min_us) return TrackVerdict::Working;

  for (const auto& chunk : chunks) {
    // A NaN is not zero either.
    if (std::ranges::any_of(chunk.samples, [](float s) { return !(s == 0.0F); })) return TrackVerdict::Silent;
  }
  return TrackVerdict::ZerosFromStart;
}

}  // namespace movrel_desktop_lib::firstrun
