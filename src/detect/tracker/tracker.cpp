#include "detect/tracker.hpp"

#include <algorithm>

#include "detect/rules/identity.hpp"

namespace movrel_desktop_lib::detect::tracker {
namespace {

using rules::DetectedCall;
using rules::MeetingRef;

bool duplicate(const DetectedCall& earlier, const DetectedCall& later) {
  return earlier.app_key == later.app_key && earlier.app == later.app &&
         (!later.meeting || !earlier.meeting || rules::same_meeting(*earlier.meeting, *later.meeting));
}

std::vector<DetectedCall> unique_calls(std::vector<DetectedCall> calls) {
  std::vector<DetectedCall> out;
  for (auto& call : calls) {
    if (std::none_of(out.begin(), out.end(), [&](const DetectedCall& e) { return duplicate(e, call); })) {
      out.push_back(std::move(call));
    }
  }
  return out;
}

std::optional<MeetingRef> derive(const DetectedCall& call) {
  if (call.meeting || !call.title_key) return std::nullopt;
  if (call.app == api::types::CallApp::Meet && rules::is_meet_code(*call.title_key)) {
    return MeetingRef{std::nullopt, call.title_key};
  }
  return MeetingRef{call.title_key, std::nullopt};
}

// The call's identity with absent fields taken from what the entry knew.
MeetingRef completed(MeetingRef next, const std::optional<MeetingRef>& before) {
  if (before) {
    if (!next.title_key) next.title_key = before->title_key;
    if (!next.id) next.id = before->id;
  }
  return next;
}

}  // namespace

bool Tracked::matches(const DetectedCall& call) const {
  if (key != call.app_key || app != call.app) return false;
  const auto& mine = meeting ? meeting : derived;
  if (!mine || !call.meeting) return true;
  return rules::same_meeting(*mine, *call.meeting);
}

void CallTracker::end_superseded(const std::string& key, std::vector<TrackerEvent>& out) {
  // The entry that just started was seen in this sample, so it is never among these.
  std::erase_if(entries_, [&](const Tracked& t) {
    if (!t.started || t.key != key || t.seen) return false;
    out.push_back(Ended{t.key, t.last_seen_ms, true});
    return true;
  });
}

std::vector<TrackerEvent> CallTracker::observe(std::vector<DetectedCall> calls, std::uint64_t now_ms) {
  std::vector<TrackerEvent> out;
  std::erase_if(entries_, [&](const Tracked& t) {
    if (!t.started || (now_ms > t.last_seen_ms ? now_ms - t.last_seen_ms : 0) < kIdleEndMs) return false;
    out.push_back(Ended{t.key, t.last_seen_ms, false});
    return true;
  });
  const auto unique = unique_calls(std::move(calls));
  for (auto& t : entries_) t.seen = std::any_of(unique.begin(), unique.end(), [&](auto& c) { return t.matches(c); });
  std::erase_if(entries_, [](const Tracked& t) { return !t.started && !t.seen; });

  for (const auto& call : unique) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Tracked& t) { return t.matches(call); });
    if (it == entries_.end()) {
      entries_.push_back(Tracked{.key = call.app_key, .app = call.app, .meeting = call.meeting,
                                 .derived = derive(call), .last_seen_ms = now_ms, .sightings = 1, .seen = true});
      continue;
    }
    ++it->sightings;
    it->last_seen_ms = now_ms;
    if (call.meeting) it->meeting = completed(*call.meeting, it->meeting ? it->meeting : it->derived);
    if (it->started || it->sightings < 2) continue;
    it->started = true;
    end_superseded(call.app_key, out);
    out.push_back(Started{call});
  }
  return out;
}

}  // namespace movrel_desktop_lib::detect::tracker
