#include "settings/sync/view.hpp"

#include <algorithm>

#include "detect/apps.hpp"

namespace movrel_desktop_lib::settings::sync {

namespace {

using api::types::ExtraApp;
using base::json::Value;

std::string_view mode_text(api::types::RecordMode m) {
  switch (m) {
    case api::types::RecordMode::Auto: return "auto";
    case api::types::RecordMode::Ask: return "ask";
    case api::types::RecordMode::Manual: return "manual";
  }
  return "auto";
}

std::vector<OtherAppView> other_apps(const std::vector<ExtraApp>& extra, api::types::Platform platform,
                                     const std::vector<prefs::SeenApp>& seen) {
  std::vector<OtherAppView> rows;
  const auto listed = [&](const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const OtherAppView& r) { return r.app_id == id; });
  };
  for (const auto& s : seen) {
    const bool on = std::any_of(extra.begin(), extra.end(), [&](const ExtraApp& e) {
      return e.platform == platform && e.app_id == s.app_id && e.on;
    });
    rows.push_back({s.app_id, s.name, on});
  }
  for (const auto& e : extra) {
    if (e.platform != platform || e.app_id.starts_with("known:") || listed(e.app_id)) continue;
    rows.push_back({e.app_id, e.name, e.on});
  }
  return rows;
}

}  // namespace

SettingsView build_view(const std::optional<api::types::ServerSettings>& settings, api::types::Platform platform,
                        const prefs::LocalPrefs& prefs, const std::vector<capture::InputDevice>& microphones,
                        locale::Locale fallback) {
  static const std::vector<ExtraApp> kNone;
  const auto& extra = settings ? settings->extra_apps : kNone;
  SettingsView v;
  v.known = settings.has_value();
  v.record_mode = settings ? settings->record_mode : api::types::RecordMode::Auto;
  v.language = fallback;
  if (settings) v.language = settings->language == api::types::Language::Ar ? locale::Locale::Ar : locale::Locale::En;
  const auto known = detect::apps::KnownApps::from_extra_apps(platform, extra);
  using detect::apps::KnownApp;
  v.known_apps = {known.is_on(KnownApp::Teams), known.is_on(KnownApp::Zoom), known.is_on(KnownApp::Webex),
                  known.is_on(KnownApp::Slack), known.is_on(KnownApp::Browser)};
  v.other_apps = other_apps(extra, platform, prefs.seen_apps);
  v.microphone.selected = prefs.mic_device_id;
  for (const auto& m : microphones) v.microphone.devices.push_back({m.id, m.name, m.is_default});
  v.start_at_sign_in = prefs.start_at_sign_in;
  return v;
}

std::string SettingsView::body() const {
  Value apps = Value::object();
  apps["teams"] = known_apps.teams;
  apps["zoom"] = known_apps.zoom;
  apps["webex"] = known_apps.webex;
  apps["slack"] = known_apps.slack;
  apps["browser"] = known_apps.browser;
  Value others = Value::array();
  for (const auto& o : other_apps) {
    Value row = Value::object();
    row["appId"] = o.app_id;
    row["name"] = o.name;
    row["on"] = o.on;
    others.push_back(std::move(row));
  }
  Value devices = Value::array();
  for (const auto& d : microphone.devices) {
    Value row = Value::object();
    row["id"] = d.id;
    row["name"] = d.name;
    row["isDefault"] = d.is_default;
    devices.push_back(std::move(row));
  }
  Value mic = Value::object();
  mic["selected"] = microphone.selected ? Value(*microphone.selected) : Value(nullptr);
  mic["devices"] = std::move(devices);
  Value out = Value::object();
  out["known"] = known;
  out["recordMode"] = std::string(mode_text(record_mode));
  out["knownApps"] = std::move(apps);
  out["otherApps"] = std::move(others);
  out["microphone"] = std::move(mic);
  out["startAtSignIn"] = start_at_sign_in;
  out["language"] = std::string(language.code());
  return base::json::dump(out);
}

}  // namespace movrel_desktop_lib::settings::sync
