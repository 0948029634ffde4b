// The settings window's record, the change it sends, and the list edits behind the app switches.
#include <gtest/gtest.h>

#include "settings/apps.hpp"
#include "settings/sync/change.hpp"
#include "settings/sync/view.hpp"

namespace movrel_desktop_lib::settings {
namespace {

using api::types::ExtraApp;
using api::types::Platform;
using detect::apps::KnownApp;
using sync::SettingsChange;

const ExtraApp kWinTeamsOff{Platform::Windows, "known:teams", "Microsoft Teams", false};

TEST(SettingsEdits, KnownAppSwitches) {
  std::vector<ExtraApp> list = {kWinTeamsOff, {Platform::Mac, "known:teams", "T", false},
                                {Platform::Mac, "com.a", "A", true}, {Platform::Mac, "known:teams", "T2", true}};
  const auto off = set_known_app(list, Platform::Mac, KnownApp::Teams, false);
  EXPECT_EQ(off, (std::vector<ExtraApp>{kWinTeamsOff, {Platform::Mac, "com.a", "A", true},
                                        {Platform::Mac, "known:teams", "Microsoft Teams", false}}));
  EXPECT_EQ(set_known_app(off, Platform::Mac, KnownApp::Teams, false), off);  // still exactly one entry
  EXPECT_EQ(set_known_app(list, Platform::Mac, KnownApp::Teams, true),
            (std::vector<ExtraApp>{kWinTeamsOff, {Platform::Mac, "com.a", "A", true}}));
  EXPECT_EQ(set_known_app({}, Platform::Mac, KnownApp::Browser, false).at(0).name, "Browser");
}

TEST(SettingsEdits, OtherAppSwitches) {
  const std::vector<ExtraApp> list = {{Platform::Windows, "com.a", "Win A", true}, {Platform::Mac, "com.a", "A", true}};
  EXPECT_EQ(set_other_app(list, Platform::Mac, "com.a", "Another name", false),
            (std::vector<ExtraApp>{{Platform::Windows, "com.a", "Win A", true}, {Platform::Mac, "com.a", "A", false}}));
  EXPECT_EQ(set_other_app(list, Platform::Mac, "com.b", "B", true).back(), (ExtraApp{Platform::Mac, "com.b", "B", true}));
}

TEST(SettingsMinVersion, ThreeNumbersForThisPlatform) {
  struct Case {
    std::string_view json;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"("1.2.3")", "1.2.3"},
      {R"("  1.2.3 ")", "1.2.3"},
      {R"("1.2")", std::nullopt},
      {R"("1.2.3.4")", std::nullopt},
      {R"("1.2.x")", std::nullopt},
      {R"("1..3")", std::nullopt},
      {R"("v1.2.3")", std::nullopt},
      {R"("+1.2.3")", std::nullopt},
      {R"({"mac":"2.0.0","windows":"3.0.0"})", "2.0.0"},
      {R"({"windows":"3.0.0"})", std::nullopt},
      {R"({"mac":2})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(7)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(min_version_from(*base::json::parse(c.json), Platform::Mac), c.want) << c.json;
}

TEST(SettingsChangeReading, StrictWithTheReadersTexts) {
  struct Case {
    std::string_view args;
    std::expected<SettingsChange, std::string> want;
  };
  SettingsChange mode;
  mode.kind = SettingsChange::Kind::RecordMode;
  mode.mode = api::types::RecordMode::Manual;
  SettingsChange app;
  app.kind = SettingsChange::Kind::KnownApp;
  app.app = KnownApp::Slack;
  app.on = false;
  SettingsChange lang;
  lang.kind = SettingsChange::Kind::Language;
  lang.language = api::types::Language::Ar;
  SettingsChange other;
  other.kind = SettingsChange::Kind::OtherApp;
  other.app_id = "com.x";
  other.name = "X";
  other.on = true;
  using F = std::unexpected<std::string>;
  const Case cases[] = {
      {R"({"change":{"kind":"record_mode","mode":"manual","extra":1}})", mode},
      {R"({"change":{"on":false,"kind":"known_app","app":"slack"}})", app},
      {R"({"change":{"kind":"language","language":"ar"}})", lang},
      {R"({"change":{"kind":"other_app","appId":"com.x","name":"X","on":true}})", other},
      {R"({"change":{"mode":"auto"}})", F("missing field `kind`")},
      {R"({"change":{"kind":"volume"}})",
       F("unknown variant `volume`, expected one of `record_mode`, `known_app`, `language`, `other_app`")},
      {R"({"change":{"kind":"record_mode"}})", F("missing field `mode`")},
      {R"({"change":{"kind":"record_mode","mode":"loud"}})",
       F("unknown variant `loud`, expected one of `auto`, `ask`, `manual`")},
      {R"({"change":{"kind":"known_app","app":"meet","on":true}})",
       F("unknown variant `meet`, expected one of `teams`, `zoom`, `webex`, `slack`, `browser`")},
      {R"({"change":{"kind":"known_app","app":"zoom","on":"yes"}})",
       F("invalid type: string \"yes\", expected a boolean")},
      {R"({"change":{"kind":"language","language":"fr"}})", F("unknown variant `fr`, expected `ar` or `en`")},
      {R"({"change":{"kind":"other_app","appId":7,"name":"X","on":true}})",
       F("invalid type: integer `7`, expected a string")},
      {R"({"change":"record_mode"})",
       F("invalid type: string \"record_mode\", expected internally tagged enum SettingsChange")},
      {R"({"other":1})", F("missing field `change`")},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingsChange::from_command(c.args), c.want) << c.args;
  const auto repeated = SettingsChange::from_command(R"({"change":{"kind":"known_app","app":"zoom","on":true,"on":false}})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("duplicate field `on`"), std::string::npos) << repeated.error();
}

TEST(SettingsView, FromSettingsPreferencesAndMicrophones) {
  prefs::LocalPrefs p;
  p.seen_apps = {{"com.seen.on", "Seen On"}, {"com.seen.off", "Seen Off"}};
  p.mic_device_id = "mic-2";
  p.start_at_sign_in = false;
  api::types::ServerSettings s;
  s.record_mode = api::types::RecordMode::Ask;
  s.language = api::types::Language::Ar;
  s.extra_apps = {{Platform::Mac, "known:zoom", "Zoom", false},
                  {Platform::Windows, "known:slack", "Slack", false},
                  {Platform::Mac, "com.seen.on", "Listed name", true},
                  {Platform::Mac, "com.listed", "Listed", true},
                  {Platform::Windows, "com.win", "Win only", true}};
  const std::vector<capture::InputDevice> mics = {{"mic-1", "Built-in", true}, {"mic-2", "USB", false}};
  const auto view = sync::build_view(s, Platform::Mac, p, mics, locale::Locale::En);
  EXPECT_EQ(view.body(),
            R"({"known":true,"recordMode":"ask","knownApps":{"teams":true,"zoom":false,"webex":true,"slack":true,)"
            R"("browser":true},"otherApps":[{"appId":"com.seen.on","name":"Seen On","on":true},)"
            R"({"appId":"com.seen.off","name":"Seen Off","on":false},{"appId":"com.listed","name":"Listed","on":true}],)"
            R"("microphone":{"selected":"mic-2","devices":[{"id":"mic-1","name":"Built-in","isDefault":true},)"
            R"({"id":"mic-2","name":"USB","isDefault":false}]},"startAtSignIn":false,"language":"ar"})");

  const auto empty = sync::build_view(std::nullopt, Platform::Mac, prefs::LocalPrefs{}, {}, locale::Locale::Ar);
  EXPECT_EQ(empty.body(),
            R"({"known":false,"recordMode":"auto","knownApps":{"teams":true,"zoom":true,"webex":true,"slack":true,)"
            R"("browser":true},"otherApps":[],"microphone":{"selected":null,"devices":[]},"startAtSignIn":true,)"
            R"("language":"ar"})");
}

}  // namespace
}  // namespace movrel_desktop_lib::settings
