#include "api/types/meeting.hpp"

namespace movrel_desktop_lib::api::types {

namespace {

std::vector<pieces::Track> tracks_from_json(const Value& v) {
  if (!v.is_array()) base::json::wrong_type(v, "a sequence");
  std::vector<pieces::Track> out;
  for (const auto& item : v) out.push_back(track_from_json(item));
  return out;
}

Value tracks_to_json(const std::vector<pieces::Track>& tracks) {
  Value out = Value::array();
  for (auto t : tracks) out.push_back(track_to_json(t));
  return out;
}

}  // namespace

DeviceOs DeviceOs::from_json(const Value& v) {
  const Object o(v, "struct DeviceOs");
  DeviceOs out;
  out.name = req_enum<OsName>(o, "name");
  out.version = o.req<std::string>("version");
  return out;
}

Value DeviceOs::to_json() const {
  Value v = Value::object();
  v["name"] = enum_to_json(name);
  v["version"] = version;
  return v;
}

CreateMeetingRequest CreateMeetingRequest::from_json(const Value& v) {
  const Object o(v, "struct CreateMeetingRequest");
  CreateMeetingRequest out;
  out.client_meeting_id = o.req<std::string>("clientMeetingId");
  out.started_at = req_time(o, "startedAt");
  out.trigger = req_enum<RecordTrigger>(o, "trigger");
  out.app = req_enum<CallApp>(o, "app");
  out.app_surface = opt_enum<AppSurface>(o, "appSurface");
  out.window_title = o.opt<std::string>("windowTitle");
  const Value* tracks = o.find("tracks");
  if (tracks == nullptr) Object::missing("tracks");
  out.tracks = tracks_from_json(*tracks);
  out.is_private = o.req<bool>("private");
  out.app_version = o.req<std::string>("appVersion");
  out.os = o.req<DeviceOs>("os");
  return out;
}

Value CreateMeetingRequest::to_json() const {
  Value v = Value::object();
  v["clientMeetingId"] = client_meeting_id;
  v["startedAt"] = time_to_json(started_at);
  v["trigger"] = enum_to_json(trigger);
  v["app"] = enum_to_json(app);
  v["appSurface"] = opt_enum_to_json(app_surface);
  v["windowTitle"] = opt_to_json(window_title);
  v["tracks"] = tracks_to_json(tracks);
  v["private"] = is_private;
  v["appVersion"] = app_version;
  v["os"] = os.to_json();
  return v;
}

CreateMeetingResponse CreateMeetingResponse::from_json(const Value& v) {
  const Object o(v, "struct CreateMeetingResponse");
  CreateMeetingResponse out;
  out.meeting_id = o.req<std::string>("meetingId");
  out.status = req_enum<MeetingStatus>(o, "status");
  out.piece_seconds = o.req<std::uint32_t>("pieceSeconds");
  out.max_piece_bytes = o.req<std::uint64_t>("maxPieceBytes");
  out.clock_offset_ms = o.req<std::int64_t>("clockOffsetMs");
  out.server_time = req_time(o, "serverTime");
  return out;
}

Value CreateMeetingResponse::to_json() const {
  Value v = Value::object();
  v["meetingId"] = meeting_id;
  v["status"] = enum_to_json(status);
  v["pieceSeconds"] = piece_seconds;
  v["maxPieceBytes"] = max_piece_bytes;
  v["clockOffsetMs"] = clock_offset_ms;
  v["serverTime"] = time_to_json(server_time);
  return v;
}

PieceUrlRequest PieceUrlRequest::from_json(const Value& v) {
  const Object o(v, "struct PieceUrlRequest");
  PieceUrlRequest out;
  const Value* track = o.find("track");
  if (track == nullptr) Object::missing("track");
  out.track = track_from_json(*track);
  out.n = o.req<std::uint32_t>("n");
  out.bytes = o.req<std::uint64_t>("bytes");
  out.sha256 = o.req<std::string>("sha256");
  out.start_offset_ms = o.req<std::uint64_t>("startOffsetMs");
  out.duration_ms = o.req<std::uint64_t>("durationMs");
  return out;
}

Value PieceUrlRequest::to_json() const {
  Value v = Value::object();
  v["track"] = track_to_json(track);
  v["n"] = n;
  v["bytes"] = bytes;
  v["sha256"] = sha256;
  v["startOffsetMs"] = start_offset_ms;
  v["durationMs"] = duration_ms;
  return v;
}

PieceRef PieceRef::from_json(const Value& v) {
  const Object o(v, "struct PieceRef");
  PieceRef out;
  const Value* track = o.find("track");
  if (track == nullptr) Object::missing("track");
  out.track = track_from_json(*track);
  out.n = o.req<std::uint32_t>("n");
  return out;
}

Value PieceRef::to_json() const {
  Value v = Value::object();
  v["track"] = track_to_json(track);
  v["n"] = n;
  return v;
}

PiecesPerTrack PiecesPerTrack::from_json(const Value& v) {
  const Object o(v, "struct PiecesPerTrack");
  PiecesPerTrack out;
  out.mic = o.req<std::vector<std::uint32_t>>("mic");
  out.call = o.req<std::vector<std::uint32_t>>("call");
  return out;
}

Value PiecesPerTrack::to_json() const {
  Value v = Value::object();
  v["mic"] = list_to_json(mic);
  v["call"] = list_to_json(call);
  return v;
}

ConfirmResponse ConfirmResponse::from_json(const Value& v) {
  const Object o(v, "struct ConfirmResponse");
  ConfirmResponse out;
  out.confirmed = o.req<bool>("confirmed");
  out.received = o.req<PiecesPerTrack>("received");
  out.server_time = req_time(o, "serverTime");
  return out;
}

Value ConfirmResponse::to_json() const {
  Value v = Value::object();
  v["confirmed"] = confirmed;
  v["received"] = received.to_json();
  v["serverTime"] = time_to_json(server_time);
  return v;
}

PrivateBody PrivateBody::from_json(const Value& v) {
  const Object o(v, "struct PrivateBody");
  return PrivateBody{o.req<bool>("private")};
}

Value PrivateBody::to_json() const {
  Value v = Value::object();
  v["private"] = is_private;
  return v;
}

PieceCounts PieceCounts::from_json(const Value& v) {
  const Object o(v, "struct PieceCounts");
  return PieceCounts{o.req<std::uint32_t>("mic"), o.req<std::uint32_t>("call")};
}

Value PieceCounts::to_json() const {
  Value v = Value::object();
  v["mic"] = mic;
  v["call"] = call;
  return v;
}

AppSwitch AppSwitch::from_json(const Value& v) {
  const Object o(v, "struct AppSwitch");
  AppSwitch out;
  out.at_ms = o.req<std::uint64_t>("atMs");
  out.app = req_enum<CallApp>(o, "app");
  out.surface = req_enum<AppSurface>(o, "surface");
  return out;
}

Value AppSwitch::to_json() const {
  Value v = Value::object();
  v["atMs"] = at_ms;
  v["app"] = enum_to_json(app);
  v["surface"] = enum_to_json(surface);
  return v;
}

TimeSpan TimeSpan::from_json(const Value& v) {
  const Object o(v, "struct TimeSpan");
  return TimeSpan{o.req<std::uint64_t>("fromMs"), o.req<std::uint64_t>("toMs")};
}

Value TimeSpan::to_json() const {
  Value v = Value::object();
  v["fromMs"] = from_ms;
  v["toMs"] = to_ms;
  return v;
}

Gap Gap::from_json(const Value& v) {
  const Object o(v, "struct Gap");
  Gap out;
  out.from_ms = o.req<std::uint64_t>("fromMs");
  out.to_ms = o.req<std::uint64_t>("toMs");
  out.why = req_enum<GapReason>(o, "why");
  return out;
}

Value Gap::to_json() const {
  Value v = Value::object();
  v["fromMs"] = from_ms;
  v["toMs"] = to_ms;
  v["why"] = enum_to_json(why);
  return v;
}

FinishMeta FinishMeta::from_json(const Value& v) {
  const Object o(v, "struct FinishMeta");
  FinishMeta out;
  out.app = req_enum<CallApp>(o, "app");
  out.app_surface = opt_enum<AppSurface>(o, "appSurface");
  out.app_switches = o.req<std::vector<AppSwitch>>("appSwitches");
  out.window_title = o.opt<std::string>("windowTitle");
  out.started_at = req_time(o, "startedAt");
  out.ended_at = req_time(o, "endedAt");
  out.mute_timeline = o.req<std::vector<TimeSpan>>("muteTimeline");
  out.pauses = o.req<std::vector<TimeSpan>>("pauses");
  out.gaps = o.req<std::vector<Gap>>("gaps");
  out.echo_cancelled = o.req<bool>("echoCancelled");
  out.input_device = o.req<std::string>("inputDevice");
  out.app_version = o.req<std::string>("appVersion");
  out.os = o.req<DeviceOs>("os");
  return out;
}

Value FinishMeta::to_json() const {
  Value v = Value::object();
  v["app"] = enum_to_json(app);
  v["appSurface"] = opt_enum_to_json(app_surface);
  v["appSwitches"] = list_to_json(app_switches);
  v["windowTitle"] = opt_to_json(window_title);
  v["startedAt"] = time_to_json(started_at);
  v["endedAt"] = time_to_json(ended_at);
  v["muteTimeline"] = list_to_json(mute_timeline);
  v["pauses"] = list_to_json(pauses);
  v["gaps"] = list_to_json(gaps);
  v["echoCancelled"] = echo_cancelled;
  v["inputDevice"] = input_device;
  v["appVersion"] = app_version;
  v["os"] = os.to_json();
  return v;
}

FinishRequest FinishRequest::from_json(const Value& v) {
  const Object o(v, "struct FinishRequest");
  FinishRequest out;
  out.ended_at = req_time(o, "endedAt");
  out.transcribe_on_device = o.opt<bool>("transcribeOnDevice");
  out.pieces = o.req<PieceCounts>("pieces");
  out.meta = o.req<FinishMeta>("meta");
  return out;
}

Value FinishRequest::to_json() const {
  Value v = Value::object();
  v["endedAt"] = time_to_json(ended_at);
  if (transcribe_on_device) v["transcribeOnDevice"] = *transcribe_on_device;
  v["pieces"] = pieces.to_json();
  v["meta"] = meta.to_json();
  return v;
}

FinishResponse FinishResponse::from_json(const Value& v) {
  const Object o(v, "struct FinishResponse");
  FinishResponse out;
  out.status = req_enum<MeetingStatus>(o, "status");
  out.missing = o.req<PiecesPerTrack>("missing");
  out.server_time = req_time(o, "serverTime");
  return out;
}

Value FinishResponse::to_json() const {
  Value v = Value::object();
  v["status"] = enum_to_json(status);
  v["missing"] = missing.to_json();
  v["serverTime"] = time_to_json(server_time);
  return v;
}

}  // namespace movrel_desktop_lib::api::types
