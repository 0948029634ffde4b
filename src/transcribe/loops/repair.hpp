#pragma once
// Repair of the ways speech models go wrong: one line repeated over and over, a few words looping
// inside a line, credit lines and stock phrases written over silence, a run of "yes" for
// near-silence. The pass finds the stretches that look like that, transcribes each again in short
// overlapping chunks (once per candidate language), keeps the best usable answer and says which of
// the track's own segments the new text replaces. The track's segments are never changed: the
// result is a separate `Recovery` that travels beside them.
//
// Texts are judged after `norm` (Unicode lower case, letters, numbers and "_" kept, everything
// else one space), so Arabic and English are treated alike.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/types/enums.hpp"
#include "transcribe/engine/speech_engine.hpp"
#include "transcribe/loops/seg.hpp"

namespace movrel_desktop_lib::transcribe::loops {

using api::types::Language;
using Window = std::array<double, 2>;  // [start, end] in seconds

struct Recovery {
  std::vector<std::uint64_t> flagged;  // indices into the track's segments, ascending, no repeats
  std::vector<Window> loop_windows;    // rounded to whole milliseconds
  std::vector<Seg> recovered;          // in segment order, each with `recovered` true
  bool operator==(const Recovery&) const = default;
};

struct Candidate {
  std::optional<Language> language;
  std::vector<Seg> segments;
  bool operator==(const Candidate&) const = default;
};

struct Chunk {
  double start = 0;
  double length = 0;
  double keep_from = 0;
  double keep_to = 0;
  bool operator==(const Chunk&) const = default;
};

// The transcription the repair pass calls: samples at 16 kHz and an optional language.
using TranscribeFn =
    std::function<std::expected<std::vector<Seg>, engine::EngineError>(std::span<const float>, std::optional<Language>)>;

// The translator whose credit line models write over silence (given name, family name).
inline constexpr std::string_view kCreditGivenName = "نانسي";
inline constexpr std::string_view kCreditFamilyName = "قنقر";

std::string norm(std::string_view text);
// Weighted (by duration) mean of the finite avgLogprob values; their plain mean when every
// weight is 0; none without any.
std::optional<double> score(std::span<const Seg> segments);
bool is_internal_loop(std::string_view text);
bool is_silence_hallucination(const Seg& seg, std::span<const std::int16_t> samples, std::uint32_t rate);
bool usable(const Seg& seg, std::span<const std::int16_t> samples, std::uint32_t rate);
// Runs of at least `min_run` equal lines, lines recurring 5 times within 90 s, and internal loops
// are flagged; each flagged segment padded by `padding` s gives a window, overlapping ones merged.
std::pair<std::vector<Window>, std::vector<bool>> find_loop_windows(std::span<const Seg> segments, std::size_t min_run,
                                                                    double padding);
// The indices of the segments that are not silence hallucinations, and the windows found among
// them, cut to the audio's end.
std::pair<std::vector<std::size_t>, std::vector<Window>> windows_to_rerun(std::span<const Seg> segments,
                                                                          std::span<const std::int16_t> samples,
                                                                          std::uint32_t rate);
// 25 s chunks every 15 s; the kept spans of neighbours meet exactly.
std::vector<Chunk> recovery_chunks(double start, double end);
Candidate pick_candidate(std::vector<Candidate> candidates, std::optional<Language> preferred);
// New segments whose first 40 normalised characters repeat an existing (not ignored) or earlier
// kept segment starting less than 4 s away are dropped; the rest come out in segment order.
std::vector<Seg> drop_duplicates(std::vector<Seg> fresh, std::span<const Seg> existing,
                                 std::span<const std::uint64_t> ignore);
// The repair pass over a track's segments and its 16 kHz samples. Only Stopped ends it early;
// another failure abandons the window it happened in.
std::expected<Recovery, engine::EngineError> recover_track(std::span<const Seg> segments,
                                                           std::span<const std::int16_t> samples,
                                                           std::span<const std::optional<Language>> languages,
                                                           std::optional<Language> preferred,
                                                           const TranscribeFn& transcribe);

// Segment order: by start, then end; values that cannot be compared count as equal.
bool segment_less(const Seg& a, const Seg& b);
void sort_segments(std::vector<Seg>& segments);

// Segments moved onto the track's timeline by `offset`, capped at `limit`, times rounded to whole
// milliseconds; segments with blank text are dropped.
std::vector<Seg> shifted(std::vector<Seg> segments, double offset, double limit);

// Half away from zero, to whole milliseconds.
double round_ms(double seconds);

}  // namespace movrel_desktop_lib::transcribe::loops
