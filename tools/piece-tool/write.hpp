#pragma once
// A WAV file through the meeting writer as one track, in the 500 ms chunks capture hands over.
#include <expected>
#include <filesystem>
#include <limits>
#include <vector>

#include "piece-tool/wav.hpp"
#include "pieces/writer.hpp"

namespace piece_tool {

inline std::expected<std::vector<movrel_desktop_lib::pieces::ClosedPiece>, movrel_desktop_lib::pieces::WriterError>
write_meeting(WavReader& wav, const std::filesystem::path& folder) {
  namespace pieces = movrel_desktop_lib::pieces;
  // One piece, however long: no grid cut, no size cut.
  const pieces::writer::Limits limits{std::numeric_limits<std::uint64_t>::max() / 48,
                                      std::numeric_limits<std::uint64_t>::max(), 28'000};
  auto w = pieces::writer::MeetingWriter::new_continuing(folder, {pieces::Track::Mic}, 0, limits, 0);
  if (!w) return std::unexpected(w.error());
  const std::size_t step = std::max<std::size_t>(1, wav.rate() / 2);
  pieces::PcmChunk chunk;
  chunk.rate_hz = wav.rate();
  chunk.track = pieces::Track::Mic;
  std::uint64_t at = 0;
  while (wav.read(step, chunk.samples)) {
    chunk.start_ms = at * 1000 / wav.rate();
    if (auto r = w->push(chunk); !r) return std::unexpected(r.error());
    at += chunk.samples.size();
  }
  return std::move(*w).finish((at * 1000 + wav.rate() - 1) / wav.rate());
}

}  // namespace piece_tool
