#include "pieces/track_json.hpp"

#include <array>
#include <string_view>

namespace movrel_desktop_lib::pieces {

base::json::Value track_to_json(Track t) { return std::string(track_str(t)); }

Track track_from_json(const base::json::Value& value) {
  static constexpr std::array<std::string_view, 2> kNames = {"mic", "call"};
  static constexpr std::array<Track, 2> kValues = {Track::Mic, Track::Call};
  if (!value.is_string()) throw base::json::ReadError("expected value");
  return base::json::get_enum<Track>(value, kNames, kValues);
}

}  // namespace movrel_desktop_lib::pieces
