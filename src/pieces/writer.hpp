#pragma once
// Writes one meeting's tracks into numbered pieces that cover the same spans of the timeline on
// every track: piece 7 of the microphone and piece 7 of the call audio start and end at the same
// sample. Shared behind one lock by the recording controller and the capture pumps; every call,
// file writes and syncs included, runs under that lock, and the writer starts no thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "pieces/align.hpp"
#include "pieces/error.hpp"
#include "pieces/gate.hpp"
#include "pieces/opus_ogg.hpp"
#include "pieces/types.hpp"

namespace movrel_desktop_lib::pieces::writer {

struct Limits {
  std::uint64_t piece_ms = 600'000;    // 0 counts as 1
  std::uint64_t max_bytes = 8'388'608;
  std::uint32_t bitrate = 28'000;
};

// A muted stretch of the meeting in milliseconds from its start; no end while it lasts.
struct MuteSpan {
  std::uint64_t start_ms = 0;
  std::optional<std::uint64_t> end_ms;
};

// The number after the largest "<n>.opus" in dir (0 when there is none or dir cannot be listed).
std::uint32_t next_free_n(const std::filesystem::path& dir);

struct OpenPiece {
  opus_ogg::PieceFile file;
  std::filesystem::path path;
  std::uint64_t start = 0;  // timeline position of its first sample
  std::uint32_t n = 0;
};

struct TrackState {
  TrackState(Track t, align::ResamplerFactory factory);

  align::Aligner aligner;
  gate::Gate gate;
  std::optional<OpenPiece> open;
  std::uint64_t written = 0;
  std::uint32_t next_n = 0;
  Track track;
};

using Closed = std::vector<ClosedPiece>;

class MeetingWriter {
 public:
  // Creates the track folders and continues numbering after any pieces already there (on both
  // tracks alike, and never below min_n).
  static std::expected<MeetingWriter, WriterError> new_continuing(
      const std::filesystem::path& folder, const std::vector<Track>& tracks, std::uint64_t meeting_start_ms,
      Limits limits, std::uint32_t min_n, align::ResamplerFactory factory = align::make_soxr_resampler);

  MeetingWriter(MeetingWriter&&) noexcept = default;
  MeetingWriter& operator=(MeetingWriter&&) noexcept = default;

  std::expected<Closed, WriterError> push(const PcmChunk& chunk);
  // Ends every piece at t (ms from the meeting start) and stops taking chunks.
  std::expected<Closed, WriterError> cut(std::uint64_t t_ms);
  // Restarts a stopped (or untouched) writer's timeline at t.
  void resume_at(std::uint64_t t_ms);
  void set_paused(std::uint64_t t_ms, bool begins);
  // Replaces the microphone's muted spans with this complete list.
  void set_mute_spans(const std::vector<MuteSpan>& spans);
  // Holds the microphone back whole until `mute_known`, or until it reaches until_ms: a first mute
  // reading can take longer than the usual hold-back, and a start it finds muted must stay silent.
  // Past the bound the microphone goes on as if the reading had said not muted.
  void hold_for_mute(std::uint64_t until_ms);
  void mute_known();
  // Ends everything at t. After a failure: Failed with every piece that could be closed.
  std::expected<Closed, WriterError> finish(std::uint64_t t_ms) &&;

  std::optional<std::uint64_t> stopped_at() const { return stopped_at_; }
  // Spans of the meeting (from, to in ms) that a long jump skipped; taken out by the owner.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> take_skipped() { return std::exchange(skipped_, {}); }

  const std::vector<TrackState>& tracks() const { return tracks_; }
  bool stopped() const { return stopped_; }
  // Full syncs of piece files so far, the open pieces' included.
  std::uint64_t syncs() const;

 private:
  MeetingWriter() = default;

  TrackState* track_state(Track t);
  std::expected<void, WriterError> feed(TrackState& ts, std::span<const float> samples, Closed& closed);
  std::expected<void, WriterError> feed_silence(TrackState& ts, std::uint64_t n, Closed& closed);
  std::expected<void, WriterError> drain(TrackState& ts, Closed& closed);
  // Writes `samples` into pieces or, when there are none, `silence` samples of silence that stand
  // for a stretch with no audio.
  std::expected<void, WriterError> write_taken(TrackState& ts, std::span<const float> samples, std::uint64_t silence,
                                               Closed& closed);
  std::uint64_t limit_of(const TrackState& ts) const;
  std::expected<void, WriterError> check_size(Closed& closed);
  std::expected<void, WriterError> close_open(TrackState& ts, Closed& closed);
  std::expected<void, WriterError> end_all(std::uint64_t end, Closed& closed);
  std::expected<void, WriterError> cut_at_a_long_jump(std::int64_t offset_ms, Closed& closed);
  WriterError record_failure(const WriterError& e, Closed& closed);

  std::optional<std::uint64_t> stopped_at_;
  std::filesystem::path folder_;
  std::vector<TrackState> tracks_;
  std::vector<std::uint64_t> cut_points_;
  std::vector<std::uint32_t> warned_rates_;
  Closed closed_before_failure_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped_;
  std::optional<WriterError> failure_;
  Limits limits_;
  std::uint64_t meeting_start_ms_ = 0;
  std::uint64_t origin_ = 0;
  std::uint64_t closed_syncs_ = 0;
  bool stopped_ = false;
  bool started_ = false;
  std::vector<float> block_;  // reused for samples taken out of a gate
};

}  // namespace movrel_desktop_lib::pieces::writer
