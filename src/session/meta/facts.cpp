// The facts record and its JSON form.
#include <algorithm>
#include <utility>

#include "api/types/common.hpp"
#include "session/meta.hpp"

namespace movrel_desktop_lib::session::meta {

namespace {

using api::types::enum_to_json;
using api::types::list_to_json;
using api::types::opt_enum;
using api::types::opt_enum_to_json;
using api::types::opt_to_json;
using api::types::req_enum;
using base::json::Object;
using base::json::Value;

std::vector<pieces::Track> tracks_from_json(const Value& v) {
  if (!v.is_array()) base::json::wrong_type(v, "a sequence");
  std::vector<pieces::Track> out;
  for (const auto& item : v) out.push_back(api::types::track_from_json(item));
  return out;
}

Value tracks_to_json(const std::vector<pieces::Track>& tracks) {
  Value out = Value::array();
  for (auto t : tracks) out.push_back(api::types::track_to_json(t));
  return out;
}

}  // namespace

PieceFact PieceFact::from_json(const Value& v) {
  const Object o(v, "struct PieceFact");
  PieceFact out;
  const Value* track = o.find("track");
  if (track == nullptr) Object::missing("track");
  out.track = api::types::track_from_json(*track);
  out.n = o.req<std::uint32_t>("n");
  out.start_offset_ms = o.req<std::uint64_t>("startOffsetMs");
  out.duration_ms = o.req<std::uint64_t>("durationMs");
  return out;
}

Value PieceFact::to_json() const {
  Value v = Value::object();
  v["track"] = api::types::track_to_json(track);
  v["n"] = n;
  v["startOffsetMs"] = start_offset_ms;
  v["durationMs"] = duration_ms;
  return v;
}

CurrentCall CurrentCall::from_json(const Value& v) {
  const Object o(v, "struct CurrentCall");
  CurrentCall out;
  out.app = req_enum<CallApp>(o, "app");
  out.surface = req_enum<AppSurface>(o, "surface");
  out.app_id = o.req<std::string>("appId");
  return out;
}

Value CurrentCall::to_json() const {
  Value v = Value::object();
  v["app"] = enum_to_json(app);
  v["surface"] = enum_to_json(surface);
  v["appId"] = app_id;
  return v;
}

RecordingFacts RecordingFacts::from_json(const Value& v) {
  const Object o(v, "struct RecordingFacts");
  RecordingFacts f;
  f.local_id = o.req<std::string>("localId");
  f.account_user_id = o.or_default<std::string>("accountUserId", "");
  f.started_at = api::types::req_time(o, "startedAt");
  f.origin_mono_ms = o.or_default<std::uint64_t>("originMonoMs", 0);
  f.trigger = req_enum<RecordTrigger>(o, "trigger");
  f.app = req_enum<CallApp>(o, "app");
  f.surface = opt_enum<AppSurface>(o, "surface");
  f.app_id = o.opt<std::string>("appId");
  f.current_call = o.opt<CurrentCall>("currentCall");
  f.app_label = o.or_default<std::string>("appLabel", "");
  f.window_title = o.opt<std::string>("windowTitle");
  f.title_key = o.opt<std::string>("titleKey");
  const Value* tracks = o.find("tracks");
  if (tracks == nullptr) Object::missing("tracks");
  f.tracks = tracks_from_json(*tracks);
  f.is_private = o.or_default<bool>("private", false);
  f.app_switches = o.or_default<std::vector<api::types::AppSwitch>>("appSwitches", {});
  f.gaps = o.or_default<std::vector<api::types::Gap>>("gaps", {});
  f.pauses = o.or_default<std::vector<api::types::TimeSpan>>("pauses", {});
  f.pause_open = o.opt<std::uint64_t>("pauseOpen");
  f.mute_timeline = o.or_default<std::vector<api::types::TimeSpan>>("muteTimeline", {});
  f.input_device = o.or_default<std::string>("inputDevice", default_input_device());
  f.app_version = o.or_default<std::string>("appVersion", "");
  f.os = o.has("os") ? o.req<DeviceOs>("os") : this_os();
  f.pieces = o.or_default<std::vector<PieceFact>>("pieces", {});
  f.call_ended_ms = o.opt<std::uint64_t>("callEndedMs");
  f.paused = o.or_default<bool>("paused", false);
  return f;
}

Value RecordingFacts::to_json() const {
  Value v = Value::object();
  v["localId"] = local_id;
  v["accountUserId"] = account_user_id;
  v["startedAt"] = api::types::time_to_json(started_at);
  v["originMonoMs"] = origin_mono_ms;
  v["trigger"] = enum_to_json(trigger);
  v["app"] = enum_to_json(app);
  v["surface"] = opt_enum_to_json(surface);
  v["appId"] = opt_to_json(app_id);
  v["currentCall"] = current_call ? current_call->to_json() : Value(nullptr);
  v["appLabel"] = app_label;
  v["windowTitle"] = opt_to_json(window_title);
  v["titleKey"] = opt_to_json(title_key);
  v["tracks"] = tracks_to_json(tracks);
  v["private"] = is_private;
  v["appSwitches"] = list_to_json(app_switches);
  v["gaps"] = list_to_json(gaps);
  v["pauses"] = list_to_json(pauses);
  v["pauseOpen"] = opt_to_json(pause_open);
  v["muteTimeline"] = list_to_json(mute_timeline);
  v["inputDevice"] = input_device;
  v["appVersion"] = app_version;
  v["os"] = os.to_json();
  v["pieces"] = list_to_json(pieces);
  v["callEndedMs"] = opt_to_json(call_ended_ms);
  v["paused"] = paused;
  return v;
}

void RecordingFacts::add_piece(const PieceFact& piece) {
  auto same = [&](const PieceFact& p) { return p.track == piece.track && p.n == piece.n; };
  if (auto it = std::find_if(pieces.begin(), pieces.end(), same); it != pieces.end()) {
    *it = piece;
  } else {
    pieces.push_back(piece);
  }
}

void RecordingFacts::add_mute_spans(std::span<const api::types::TimeSpan> spans) {
  std::vector<api::types::TimeSpan> all = std::move(mute_timeline);
  for (const auto& s : spans) {
    if (s.from_ms < s.to_ms) all.push_back(s);
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return std::pair(a.from_ms, a.to_ms) < std::pair(b.from_ms, b.to_ms);
  });
  mute_timeline.clear();
  for (const auto& s : all) {
    if (!mute_timeline.empty() && s.from_ms <= mute_timeline.back().to_ms) {
      mute_timeline.back().to_ms = std::max(mute_timeline.back().to_ms, s.to_ms);
    } else {
      mute_timeline.push_back(s);
    }
  }
}

bool RecordingFacts::has_track(pieces::Track t) const {
  return std::find(tracks.begin(), tracks.end(), t) != tracks.end();
}

void sort_by_start(std::vector<RecordingFacts>& facts) {
  std::stable_sort(facts.begin(), facts.end(),
                   [](const RecordingFacts& a, const RecordingFacts& b) { return a.started_at < b.started_at; });
}

std::string facts_text(const RecordingFacts& facts) { return base::json::dump_pretty(facts.to_json()); }

std::expected<RecordingFacts, base::json::JsonError> parse_facts(std::string_view text) {
  return base::json::read(text, [](const Value& v) { return RecordingFacts::from_json(v); });
}

}  // namespace movrel_desktop_lib::session::meta
