#include "api/types/transcript.hpp"

namespace movrel_desktop_lib::api::types {

namespace {

std::vector<Seg> segs_from_json(const Object& o, std::string_view key) {
  return o.req<std::vector<Seg>>(key);
}

std::array<double, 2> window_from_json(const Value& v) {
  if (!v.is_array()) base::json::wrong_type(v, "a tuple of size 2");
  if (v.size() != 2) {
    throw base::json::ReadError("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  }
  return {base::json::get<double>(v[0]), base::json::get<double>(v[1])};
}

}  // namespace

DeviceEngineFacts DeviceEngineFacts::from_json(const Value& v) {
  const Object o(v, "struct DeviceEngineFacts");
  DeviceEngineFacts out;
  const Value* kind = o.find("kind");
  if (kind == nullptr) Object::missing("kind");
  out.kind = tag_from_json<DeviceEngineKindTag>(*kind);
  out.provider = o.req<std::string>("provider");
  out.model = o.req<std::string>("model");
  const Value* dk = o.find("deviceKind");
  if (dk == nullptr) Object::missing("deviceKind");
  out.device_kind = device_kind_from_json(*dk);
  return out;
}

Value DeviceEngineFacts::to_json() const {
  Value v = Value::object();
  v["kind"] = tag_to_json(kind);
  v["provider"] = provider;
  v["model"] = model;
  v["deviceKind"] = device_kind_to_json(device_kind);
  return v;
}

TranscriptPiece TranscriptPiece::from_json(const Value& v) {
  const Object o(v, "struct TranscriptPiece");
  TranscriptPiece out;
  out.n = o.req<std::uint32_t>("n");
  out.start_offset_ms = o.req<std::uint64_t>("startOffsetMs");
  out.duration_ms = o.req<std::uint64_t>("durationMs");
  out.sha256 = o.req<std::string>("sha256");
  return out;
}

Value TranscriptPiece::to_json() const {
  Value v = Value::object();
  v["n"] = n;
  v["startOffsetMs"] = start_offset_ms;
  v["durationMs"] = duration_ms;
  v["sha256"] = sha256;
  return v;
}

TranscriptAudio TranscriptAudio::from_json(const Value& v) {
  const Object o(v, "struct TranscriptAudio");
  TranscriptAudio out;
  out.duration_ms = o.req<std::uint64_t>("durationMs");
  out.pieces = o.req<std::vector<TranscriptPiece>>("pieces");
  return out;
}

Value TranscriptAudio::to_json() const {
  Value v = Value::object();
  v["durationMs"] = duration_ms;
  v["pieces"] = list_to_json(pieces);
  return v;
}

DeviceTranscriptRequest DeviceTranscriptRequest::from_json(const Value& v) {
  const Object o(v, "struct DeviceTranscriptRequest");
  DeviceTranscriptRequest out;
  out.v = o.req<std::uint8_t>("v");
  const Value* track = o.find("track");
  if (track == nullptr) Object::missing("track");
  out.track = track_from_json(*track);
  out.language = req_enum<Language>(o, "language");
  out.engine = o.req<DeviceEngineFacts>("engine");
  out.segments = segs_from_json(o, "segments");
  out.flagged = o.req<std::vector<std::uint64_t>>("flagged");
  const Value* windows = o.find("loopWindows");
  if (windows == nullptr) Object::missing("loopWindows");
  if (!windows->is_array()) base::json::wrong_type(*windows, "a sequence");
  for (const auto& w : *windows) out.loop_windows.push_back(window_from_json(w));
  out.recovered = segs_from_json(o, "recovered");
  out.audio = o.req<TranscriptAudio>("audio");
  return out;
}

Value DeviceTranscriptRequest::to_json() const {
  Value j = Value::object();
  j["v"] = v;
  j["track"] = track_to_json(track);
  j["language"] = enum_to_json(language);
  j["engine"] = engine.to_json();
  j["segments"] = list_to_json(segments);
  j["flagged"] = list_to_json(flagged);
  Value windows = Value::array();
  for (const auto& w : loop_windows) windows.push_back(Value::array({w[0], w[1]}));
  j["loopWindows"] = std::move(windows);
  j["recovered"] = list_to_json(recovered);
  j["audio"] = audio.to_json();
  return j;
}

DeviceTranscriptAnswer DeviceTranscriptAnswer::from_json(const Value& v) {
  const Object o(v, "struct DeviceTranscriptAnswer");
  DeviceTranscriptAnswer out;
  out.status = req_enum<DeviceTranscriptStatus>(o, "status");
  out.reason = opt_enum<DeviceTranscriptIgnored>(o, "reason");
  out.server_time = req_time(o, "serverTime");
  return out;
}

Value DeviceTranscriptAnswer::to_json() const {
  Value v = Value::object();
  v["status"] = enum_to_json(status);
  v["reason"] = opt_enum_to_json(reason);
  v["serverTime"] = time_to_json(server_time);
  return v;
}

}  // namespace movrel_desktop_lib::api::types
