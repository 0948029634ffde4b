#pragma once
// The JSON form of a track: the bare string "mic" or "call", read strictly.
#include "base/json.hpp"
#include "pieces/types.hpp"

namespace movrel_desktop_lib::pieces {

base::json::Value track_to_json(Track t);
// Throws base::json::ReadError naming both accepted strings for any other string, and "expected
// value" for a value that is not a string, as the service's other names read.
Track track_from_json(const base::json::Value& value);

}  // namespace movrel_desktop_lib::pieces
