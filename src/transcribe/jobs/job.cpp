#include "transcribe/jobs/job.hpp"

#include <array>

namespace movrel_desktop_lib::transcribe::jobs {

namespace {

using base::json::Object;
using base::json::Value;

constexpr std::array<std::string_view, 3> kStates{"collecting", "queued", "withdrawn"};
constexpr std::array<std::string_view, 4> kStatuses{"pending", "done", "sent", "refused"};

template <class E, std::size_t N>
E read_enum(const Value& v, const std::array<std::string_view, N>& names, std::string_view what) {
  if (!v.is_string()) base::json::wrong_type(v, what);
  std::array<E, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = static_cast<E>(i);
  return base::json::get_enum<E>(v, names, values);
}

Value lang_or_null(const std::optional<Language>& l) { return l ? api::types::enum_to_json(*l) : Value(nullptr); }

std::optional<Language> read_lang(const Value* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  return api::types::enum_from_json<Language>(*v);
}

template <class T>
Value array_of(const std::vector<T>& items) {
  Value a = Value::array();
  for (const auto& i : items) a.push_back(i.to_json());
  return a;
}

template <class T>
std::vector<T> read_array(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (v == nullptr) Object::missing(key);
  if (!v->is_array()) base::json::wrong_type(*v, "a sequence");
  std::vector<T> out;
  for (const auto& e : *v) out.push_back(T::from_json(e));
  return out;
}

Value plan_json(const Plan& p) {
  Value v = Value::object();
  v["language"] = lang_or_null(p.language);
  Value rec = Value::array();
  for (const auto& l : p.recovery) rec.push_back(lang_or_null(l));
  v["recovery"] = std::move(rec);
  v["speech"] = p.speech;
  v["arabic"] = p.arabic;
  return v;
}

Plan read_plan(const Value& v) {
  const Object o(v, "struct Plan");
  Plan p;
  p.language = read_lang(o.find("language"));
  const Value* rec = o.find("recovery");
  if (rec == nullptr) Object::missing("recovery");
  if (!rec->is_array()) base::json::wrong_type(*rec, "a sequence");
  for (const auto& l : *rec) p.recovery.push_back(read_lang(&l));
  p.speech = o.req<bool>("speech");
  p.arabic = o.opt<bool>("arabic").value_or(false);
  return p;
}

Value work_json(const TrackWork& w) {
  Value v = Value::object();
  v["status"] = std::string(status_name(w.status));
  v["planned"] = w.planned ? plan_json(*w.planned) : Value(nullptr);
  v["doneSec"] = w.done_sec;
  v["segments"] = array_of(w.segments);
  v["engine"] = w.engine ? Value(*w.engine) : Value(nullptr);
  return v;
}

TrackWork read_work(const Value& v) {
  const Object o(v, "struct TrackWork");
  TrackWork w;
  w.status = read_enum<TrackStatus>(o.req<Value>("status"), kStatuses, "enum TrackStatus");
  if (const Value* p = o.find("planned"); p != nullptr && !p->is_null()) w.planned = read_plan(*p);
  w.done_sec = o.req<double>("doneSec");
  w.segments = read_array<loops::Seg>(o, "segments");
  w.engine = o.opt<std::string>("engine");
  return w;
}

}  // namespace

std::string_view state_name(JobState s) { return kStates[static_cast<std::size_t>(s)]; }
std::string_view status_name(TrackStatus s) { return kStatuses[static_cast<std::size_t>(s)]; }

TrackWork Job::work_of(pieces::Track track) const {
  const auto it = work.find(std::string(pieces::track_str(track)));
  return it == work.end() ? TrackWork{} : it->second;
}

void Job::set_work(pieces::Track track, TrackWork w) { work[std::string(pieces::track_str(track))] = std::move(w); }

std::vector<timeline::Span> Job::silences(pieces::Track track) const {
  std::vector<timeline::Span> out;
  if (track == pieces::Track::Mic) out = mute_timeline;
  out.insert(out.end(), pauses.begin(), pauses.end());
  out.insert(out.end(), gaps.begin(), gaps.end());
  return out;
}

Value Job::to_json() const {
  Value v = Value::object();
  v["localId"] = local_id;
  v["accountUserId"] = account_user_id;
  v["state"] = std::string(state_name(state));
  Value t = Value::array();
  for (const auto tr : tracks) t.push_back(std::string(pieces::track_str(tr)));
  v["tracks"] = std::move(t);
  v["mic"] = array_of(mic);
  v["call"] = array_of(call);
  v["muteTimeline"] = array_of(mute_timeline);
  v["pauses"] = array_of(pauses);
  v["gaps"] = array_of(gaps);
  Value langs = Value::array();
  for (const auto l : expected_languages) langs.push_back(api::types::enum_to_json(l));
  v["expectedLanguages"] = std::move(langs);
  v["serverId"] = server_id ? Value(*server_id) : Value(nullptr);
  Value w = Value::object();
  for (const auto& [name, tw] : work) w[name] = work_json(tw);
  v["work"] = std::move(w);
  return v;
}

Job Job::from_json(const Value& v) {
  const Object o(v, "struct Job");
  Job j;
  j.local_id = o.req<std::string>("localId");
  j.account_user_id = o.req<std::string>("accountUserId");
  j.state = read_enum<JobState>(o.req<Value>("state"), kStates, "enum JobState");
  for (const auto& name : o.req<std::vector<std::string>>("tracks")) {
    const auto t = pieces::track_from_str(name);
    if (!t) throw base::json::ReadError("unknown variant `" + name + "`, expected `mic` or `call`");
    j.tracks.push_back(*t);
  }
  j.mic = read_array<timeline::PieceRef>(o, "mic");
  j.call = read_array<timeline::PieceRef>(o, "call");
  j.mute_timeline = read_array<timeline::Span>(o, "muteTimeline");
  j.pauses = read_array<timeline::Span>(o, "pauses");
  j.gaps = read_array<timeline::Span>(o, "gaps");
  const Value* langs = o.find("expectedLanguages");
  if (langs == nullptr) Object::missing("expectedLanguages");
  if (!langs->is_array()) base::json::wrong_type(*langs, "a sequence");
  for (const auto& l : *langs) j.expected_languages.push_back(api::types::enum_from_json<Language>(l));
  j.server_id = o.opt<std::string>("serverId");
  const Value* work_v = o.find("work");
  if (work_v == nullptr) Object::missing("work");
  const Object work(*work_v, "a map");
  for (const auto track : pieces::kTracks) {
    if (const Value* w = work.find(pieces::track_str(track))) j.work[std::string(pieces::track_str(track))] = read_work(*w);
  }
  return j;
}

}  // namespace movrel_desktop_lib::transcribe::jobs
