#pragma once
// Smooths the flickering per-sample call lists of classification into call-started and call-ended
// events: a call starts when it is seen in two consecutive samples and ends when it has not been
// seen for 15,000 ms of detection time, or when a new call of the same application replaces it.
// Pure: the detection pipeline owns it and gives it the (sleep-adjusted) time of each sample.
//
//   tracker::CallTracker t;
//   t.observe({zoom_call}, 0);      // {}: first sighting
//   t.observe({zoom_call}, 2000);   // {Started{zoom_call}}
//   t.observe({}, 17000);           // {Ended{"us.zoom.xos", 2000, false}}
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "detect/rules.hpp"

namespace movrel_desktop_lib::detect::tracker {

inline constexpr std::uint64_t kIdleEndMs = 15'000;

struct Tracked {
  std::string key;  // the call's app_key
  api::types::CallApp app = api::types::CallApp::Other;
  // The identity last seen, completed from earlier values.
  std::optional<rules::MeetingRef> meeting;
  // Made once, at creation, from the first sighting's title key when it had no identity.
  std::optional<rules::MeetingRef> derived;
  std::uint64_t last_seen_ms = 0;
  std::uint32_t sightings = 0;
  bool seen = false;
  bool started = false;

  bool matches(const rules::DetectedCall& call) const;
};

struct Started {
  rules::DetectedCall call;
  bool operator==(const Started&) const = default;
};

struct Ended {
  std::string key;
  std::uint64_t at_ms = 0;  // the call's last sighting
  bool superseded = false;  // another call of the same app key replaced it
  bool operator==(const Ended&) const = default;
};

using TrackerEvent = std::variant<Started, Ended>;

class CallTracker {
 public:
  // The idle ends first, then per unique call its superseded ends followed by its start.
  std::vector<TrackerEvent> observe(std::vector<rules::DetectedCall> calls, std::uint64_t now_ms);

  const std::vector<Tracked>& entries() const { return entries_; }

 private:
  void end_superseded(const std::string& key, std::vector<TrackerEvent>& out);

  std::vector<Tracked> entries_;
};

}  // namespace movrel_desktop_lib::detect::tracker
