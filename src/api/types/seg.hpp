#pragma once
// One transcript segment as it travels in a transcript body: times in seconds from the track's
// start, and whether the transcriber's repair pass produced it.
#include <optional>
#include <string>

#include "api/types/enums.hpp"
#include "base/json.hpp"

namespace movrel_desktop_lib::api::types {

struct Seg {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<api::types::Language> language;
  std::optional<double> avg_logprob;
  bool recovered = false;

  // "start", "end", "text", "language", "avgLogprob", "recovered": all six always, null for none.
  base::json::Value to_json() const;
  // "language" and "avgLogprob" may be absent or null; the other four are required.
  static Seg from_json(const base::json::Value& v);
  bool operator==(const Seg&) const = default;
};

}  // namespace movrel_desktop_lib::api::types
