#include "api/types/settings.hpp"

namespace movrel_desktop_lib::api::types {

namespace {

std::vector<Language> languages_from_json(const Value& v) {
  if (!v.is_array()) base::json::wrong_type(v, "a sequence");
  std::vector<Language> out;
  for (const auto& item : v) out.push_back(enum_from_json<Language>(item));
  return out;
}

Value languages_to_json(const std::vector<Language>& langs) {
  Value out = Value::array();
  for (auto l : langs) out.push_back(enum_to_json(l));
  return out;
}

}  // namespace

ExtraApp ExtraApp::from_json(const Value& v) {
  const Object o(v, "struct ExtraApp");
  ExtraApp out;
  out.platform = req_enum<Platform>(o, "platform");
  out.app_id = o.req<std::string>("appId");
  out.name = o.req<std::string>("name");
  out.on = o.req<bool>("on");
  return out;
}

Value ExtraApp::to_json() const {
  Value v = Value::object();
  v["platform"] = enum_to_json(platform);
  v["appId"] = app_id;
  v["name"] = name;
  v["on"] = on;
  return v;
}

ConsentLine ConsentLine::from_json(const Value& v) {
  const Object o(v, "struct ConsentLine");
  return ConsentLine{o.req<std::string>("en"), o.req<std::string>("ar")};
}

Value ConsentLine::to_json() const {
  Value v = Value::object();
  v["en"] = en;
  v["ar"] = ar;
  return v;
}

MinAppVersion MinAppVersion::from_json(const Value& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return MinAppVersion{s, s};
  }
  if (!v.is_object()) {
    throw base::json::ReadError("data did not match any variant of untagged enum Wire");
  }
  const Object o(v, "struct Both");
  return MinAppVersion{o.req<std::string>("mac"), o.req<std::string>("windows")};
}

Value MinAppVersion::to_json() const {
  Value v = Value::object();
  v["mac"] = mac;
  v["windows"] = windows;
  return v;
}

std::vector<Language> expected_languages_by_default() { return {Language::Ar, Language::En}; }

ServerSettings ServerSettings::from_json(const Value& v) {
  const Object o(v, "struct ServerSettings");
  ServerSettings out;
  out.record_mode = req_enum<RecordMode>(o, "recordMode");
  out.extra_apps = o.req<std::vector<ExtraApp>>("extraApps");
  out.paused_until = opt_time(o, "pausedUntil");
  out.language = req_enum<Language>(o, "language");
  out.consent_line = o.req<ConsentLine>("consentLine");
  out.min_app_version = o.req<MinAppVersion>("minAppVersion");
  out.private_allowed = o.or_default<bool>("privateAllowed", true);
  out.device_transcription = o.or_default<bool>("deviceTranscription", false);
  if (const Value* langs = o.find("expectedLanguages")) {
    out.expected_languages = languages_from_json(*langs);
  } else {
    out.expected_languages = expected_languages_by_default();
  }
  out.server_time = req_time(o, "serverTime");
  return out;
}

Value ServerSettings::to_json() const {
  Value v = Value::object();
  v["recordMode"] = enum_to_json(record_mode);
  v["extraApps"] = list_to_json(extra_apps);
  v["pausedUntil"] = paused_until ? time_to_json(*paused_until) : Value(nullptr);
  v["language"] = enum_to_json(language);
  v["consentLine"] = consent_line.to_json();
  v["minAppVersion"] = min_app_version.to_json();
  v["privateAllowed"] = private_allowed;
  v["deviceTranscription"] = device_transcription;
  v["expectedLanguages"] = languages_to_json(expected_languages);
  v["serverTime"] = time_to_json(server_time);
  return v;
}

SettingsPatch SettingsPatch::from_json(const Value& v) {
  const Object o(v, "struct SettingsPatch");
  SettingsPatch out;
  out.record_mode = opt_enum<RecordMode>(o, "recordMode");
  out.extra_apps = o.opt<std::vector<ExtraApp>>("extraApps");
  if (const Value* p = o.find("pausedUntil")) {
    out.paused_until = p->is_null() ? std::optional<DateTime>() : std::optional<DateTime>(time_from_json(*p));
  }
  out.language = opt_enum<Language>(o, "language");
  return out;
}

Value SettingsPatch::to_json() const {
  Value v = Value::object();
  if (record_mode) v["recordMode"] = enum_to_json(*record_mode);
  if (extra_apps) v["extraApps"] = list_to_json(*extra_apps);
  if (paused_until) v["pausedUntil"] = *paused_until ? time_to_json(**paused_until) : Value(nullptr);
  if (language) v["language"] = enum_to_json(*language);
  return v;
}

}  // namespace movrel_desktop_lib::api::types
