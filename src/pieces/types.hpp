#pragma once
// The shared types of a meeting's audio: the two tracks, the blocks capture hands over, and the
// finished piece files that go to the upload queue.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::pieces {

enum class Track : std::uint8_t { Mic = 0, Call = 1 };

inline constexpr Track kTracks[] = {Track::Mic, Track::Call};

// "mic" / "call": the JSON string and the folder name.
constexpr std::string_view track_str(Track t) { return t == Track::Mic ? "mic" : "call"; }
// "Mic" / "Call": the name in logs.
constexpr std::string_view track_display(Track t) { return t == Track::Mic ? "Mic" : "Call"; }
constexpr std::optional<Track> track_from_str(std::string_view s) {
  if (s == "mic") return Track::Mic;
  if (s == "call") return Track::Call;
  return std::nullopt;
}

struct PcmChunk {
  std::vector<float> samples;    // mono
  std::uint64_t start_ms = 0;    // first sample, on the meeting's monotonic clock
  std::uint32_t rate_hz = 0;
  Track track = Track::Mic;
};

struct ClosedPiece {
  std::filesystem::path path;
  std::string sha256;            // standard Base64, padded (44 characters)
  std::uint64_t bytes = 0;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t n = 0;
  Track track = Track::Mic;

  bool operator==(const ClosedPiece&) const = default;
};

// "0007.opus"; numbers above 9999 are written in full.
std::string piece_file_name(std::uint32_t n);

}  // namespace movrel_desktop_lib::pieces
