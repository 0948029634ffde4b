// Wire records: golden bytes, key order and null rules, and strict reading.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "api/types.hpp"
#include "base/json.hpp"
#include "transcribe/engine_kind.hpp"
#include "transcribe/seg.hpp"

namespace movrel_desktop_lib::api::types {
namespace {

std::string fixture(const std::string& name) {
  const char* root = std::getenv("MOVREL_SOURCE_DIR");
  const std::filesystem::path dir = root ? std::filesystem::path(root) / "tests/api/fixtures"
                                         : std::filesystem::path(__FILE__).parent_path() / "fixtures";
  std::ifstream in(dir / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text written after reading `text`, and whether reading that again gives an equal record.
template <class R>
std::string rewrite(std::string_view text, bool pretty = false) {
  auto first = read<R>(text);
  if (!first) return "read failed: " + first.error().text;
  const std::string out = pretty ? base::json::dump_pretty(first->to_json()) : write(*first);
  auto second = read<R>(out);
  if (!second || !(*second == *first)) return "did not read back equal: " + out;
  return out;
}

template <class R>
std::string rewrite_compact(std::string_view text) {
  return rewrite<R>(text);
}

template <class R>
std::string error_of(std::string_view text) {
  auto r = read<R>(text);
  return r ? std::string("ok") : r.error().text;
}

TEST(WireRecords, GoldenFixturesWriteReadWriteToTheSameBytes) {
  const std::vector<std::pair<std::string, std::function<std::string(std::string_view)>>> cases = {
      {"create_meeting.json", rewrite_compact<CreateMeetingRequest>},
      {"finish.json", rewrite_compact<FinishRequest>},
      {"finish_on_device.json", rewrite_compact<FinishRequest>},
      {"piece_url_request.json", rewrite_compact<PieceUrlRequest>},
      {"piece_ref.json", rewrite_compact<PieceRef>},
      {"token_code_request.json", rewrite_compact<TokenCodeRequest>},
      {"token_refresh_request.json", rewrite_compact<TokenRefreshRequest>},
      {"settings_patch.json", rewrite_compact<SettingsPatch>},
      {"piece_link.json", rewrite_compact<PieceLink>},
      {"transcript_request.json", rewrite_compact<DeviceTranscriptRequest>},
      {"server_settings.pretty.json", [](std::string_view t) { return rewrite<ServerSettings>(t, true); }},
  };
  for (const auto& [name, fn] : cases) {
    const std::string golden = fixture(name);
    ASSERT_FALSE(golden.empty()) << name;
    EXPECT_EQ(fn(golden), golden) << name;
  }
}

TEST(WireRecords, OptionalValuesAreWrittenAsNullOrLeftOutAsEachRecordSays) {
  // A stored create body without the two optional keys gets them back as null, in place.
  EXPECT_EQ(rewrite<CreateMeetingRequest>(
                R"({"os":{"version":"14","name":"macos"},"clientMeetingId":"c","startedAt":"2025-03-04T07:06:07+02:00",)"
                R"("trigger":"manual","app":"zoom","tracks":[],"private":true,"appVersion":"1"})"),
            R"({"clientMeetingId":"c","startedAt":"2025-03-04T05:06:07Z","trigger":"manual","app":"zoom",)"
            R"("appSurface":null,"windowTitle":null,"tracks":[],"private":true,"appVersion":"1",)"
            R"("os":{"name":"macos","version":"14"}})");

  // "transcribeOnDevice": null or absent is left out; false is kept.
  std::string body = fixture("finish.json");
  std::string with_null = body;
  with_null.insert(with_null.find(",\"pieces\""), ",\"transcribeOnDevice\":null");
  EXPECT_EQ(rewrite<FinishRequest>(with_null), body);
  std::string with_false = body;
  with_false.insert(with_false.find(",\"pieces\""), ",\"transcribeOnDevice\":false");
  EXPECT_EQ(rewrite<FinishRequest>(with_false), with_false);

  // A patch writes only what it sets; null ends a pause.
  SettingsPatch patch;
  EXPECT_EQ(write(patch), "{}");
  patch.paused_until = std::optional<DateTime>();
  EXPECT_EQ(write(patch), R"({"pausedUntil":null})");
  EXPECT_EQ(write(SettingsPatch{.record_mode = RecordMode::Auto}), R"({"recordMode":"auto"})");
  EXPECT_EQ(write(PrivateBody{}), R"({"private":true})");
}

TEST(WireRecords, DateTimesUseTheShortestExactFraction) {
  const DateTime whole = *base::time::parse_rfc3339("2025-03-04T05:06:07Z");
  // Date-times are held to the microsecond, so that every year to 9999 fits.
  const std::vector<std::pair<std::chrono::microseconds, std::string>> cases = {
      {std::chrono::microseconds(0), "2025-03-04T05:06:07Z"},
      {std::chrono::milliseconds(250), "2025-03-04T05:06:07.250Z"},
      {std::chrono::microseconds(1), "2025-03-04T05:06:07.000001Z"},
  };
  for (const auto& [add, text] : cases) EXPECT_EQ(time_to_json(whole + add).get<std::string>(), text);
}

TEST(WireRecords, SettingsDefaultsApplyOnlyToAbsentKeys) {
  const std::string base_fields =
      R"("recordMode":"auto","extraApps":[],"language":"ar","consentLine":{"en":"e","ar":"a"},)"
      R"("serverTime":"2025-03-04T05:06:07Z")";
  auto s = read<ServerSettings>("{" + base_fields + R"(,"minAppVersion":"1.2.0","pausedUntil":null})");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_TRUE(s->private_allowed);
  EXPECT_FALSE(s->device_transcription);
  EXPECT_EQ(s->expected_languages, (std::vector<Language>{Language::Ar, Language::En}));
  EXPECT_FALSE(s->paused_until);
  EXPECT_EQ(s->min_app_version, (MinAppVersion{"1.2.0", "1.2.0"}));
  EXPECT_EQ(base::json::dump(s->to_json()["minAppVersion"]), R"({"mac":"1.2.0","windows":"1.2.0"})");

  auto empty_langs = read<ServerSettings>("{" + base_fields + R"(,"minAppVersion":"1","expectedLanguages":[]})");
  ASSERT_TRUE(empty_langs);
  EXPECT_TRUE(empty_langs->expected_languages.empty());

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"(,"minAppVersion":"1","privateAllowed":null)", "invalid type: null, expected a boolean"},
      {R"(,"minAppVersion":"1","expectedLanguages":null)", "invalid type: null"},
      {R"(,"minAppVersion":{"mac":"1"})", "missing field `windows`"},
      {R"(,"minAppVersion":3)", ""},
      {R"(,"minAppVersion":"1","language":"fr")", "duplicate field `language`"},
      {"", "missing field `minAppVersion`"},
  };
  for (const auto& [extra, want] : refused) {
    const std::string err = error_of<ServerSettings>("{" + base_fields + extra + "}");
    EXPECT_NE(err, "ok") << extra;
    EXPECT_NE(err.find(want), std::string::npos) << extra << " → " << err;
  }
  EXPECT_NE(error_of<ServerSettings>(R"({"recordMode":"auto","extraApps":[],"language":"fr","consentLine":{"en":"e","ar":"a"},"minAppVersion":"1","serverTime":"2025-03-04T05:06:07Z"})"),
            "ok");
}

TEST(WireRecords, StrictReadingRefusesWhatTheServiceMustNotSend) {
  const std::string resp_ok =
      R"({"meetingId":"m","status":"recording","pieceSeconds":600,"maxPieceBytes":8388608,"clockOffsetMs":-5,"serverTime":"2025-03-04T05:06:07Z","extra":{"nested":[1,{"a":null}]}})";
  const std::string confirm_ok = R"({"confirmed":false,"received":{"mic":[0,1,1],"call":[]},"serverTime":"2025-03-04T05:06:07Z"})";
  const std::string token_ok =
      R"({"accessToken":"a","expiresIn":0,"refreshToken":"r","deviceId":"d","user":{"id":"u","email":"e","name":"n","locale":"ar"},"workspace":{"id":"w","name":"W","role":"owner"},"unlisted":true})";
  const std::string item =
      R"({"id":"m","title":"t","startedAt":"2025-03-04T05:06:07Z","status":"ready","url":"https://x/m","sentTo":[{"type":"email","name":"me","status":"sent"}]})";
  auto recent = [](const std::string& items) { return R"({"items":[)" + items + R"(],"serverTime":"2025-03-04T05:06:07Z"})"; };
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto item_with = [&](const std::string& extra) { return recent(with(item, R"("url")", extra + R"(,"url")")); };

  struct Case {
    std::string name;
    std::string error;  // "ok" or the exact error text
  };
  const std::vector<Case> cases = {
      {"create answer", error_of<CreateMeetingResponse>(resp_ok) == "ok" ? "ok" : "bad"},
      {"create answer without clockOffsetMs", error_of<CreateMeetingResponse>(with(resp_ok, R"("clockOffsetMs":-5,)", ""))},
      {"create answer negative pieceSeconds", error_of<CreateMeetingResponse>(with(resp_ok, "600", "-1"))},
      {"create answer pieceSeconds 2^32", error_of<CreateMeetingResponse>(with(resp_ok, "600", "4294967296"))},
      {"create answer unknown status", error_of<CreateMeetingResponse>(with(resp_ok, "\"recording\"", "\"archived\""))},
      {"create answer as a list", error_of<CreateMeetingResponse>("[]")},
      {"create answer with trailing text", error_of<CreateMeetingResponse>(resp_ok + " x") == "ok" ? "ok" : "refused"},
      {"confirm answer", error_of<ConfirmResponse>(confirm_ok)},
      {"confirm answer without call", error_of<ConfirmResponse>(with(confirm_ok, R"(,"call":[])", ""))},
      {"confirm answer n above u32", error_of<ConfirmResponse>(with(confirm_ok, "[0,1,1]", "[4294967296]"))},
      {"confirm answer negative n", error_of<ConfirmResponse>(with(confirm_ok, "[0,1,1]", "[-1]"))},
      {"finish answer without missing", error_of<FinishResponse>(R"({"status":"processing","serverTime":"2025-03-04T05:06:07Z"})")},
      {"finish answer", error_of<FinishResponse>(R"({"status":"processing","missing":{"mic":[],"call":[]},"serverTime":"2025-03-04T05:06:07Z"})")},
      {"finish body gap reason", error_of<FinishRequest>(with(fixture("finish.json"), "\"sleep\"", "\"nap\""))},
      {"finish body without muteTimeline", error_of<FinishRequest>(with(fixture("finish.json"), R"("muteTimeline":[{"fromMs":9,"toMs":3}],)", ""))},
      {"finish body negative count", error_of<FinishRequest>(with(fixture("finish.json"), R"("mic":3)", R"("mic":-1)"))},
      {"create body with a capital app", error_of<CreateMeetingRequest>(with(fixture("create_meeting.json"), "\"zoom\"", "\"Zoom\""))},
      {"create body with a spaced app", error_of<CreateMeetingRequest>(with(fixture("create_meeting.json"), "\"zoom\"", "\" zoom\""))},
      {"create body with a numeric app", error_of<CreateMeetingRequest>(with(fixture("create_meeting.json"), "\"zoom\"", "1"))},
      {"create body with a repeated key", error_of<CreateMeetingRequest>(with(fixture("create_meeting.json"), R"("app":"zoom")", R"("app":"zoom","app":"meet")"))},
      {"create body with os as text", error_of<CreateMeetingRequest>(with(fixture("create_meeting.json"), R"({"name":"macos","version":"14.5"})", "\"x\""))},
      {"create body with null private", error_of<CreateMeetingRequest>(with(fixture("create_meeting.json"), "\"private\":false", "\"private\":null"))},
      {"create body with a bad time", error_of<CreateMeetingRequest>(with(fixture("create_meeting.json"), "2025-03-04T05:06:07.250Z", "yesterday")) == "ok" ? "ok" : "refused"},
      {"token answer", error_of<TokenResponse>(token_ok)},
      {"token answer without deviceId", error_of<TokenResponse>(with(token_ok, R"("deviceId":"d",)", ""))},
      {"token answer expiresIn 2^32", error_of<TokenResponse>(with(token_ok, R"("expiresIn":0)", R"("expiresIn":4294967296)"))},
      {"token answer locale fr", error_of<TokenResponse>(with(token_ok, R"("locale":"ar")", R"("locale":"fr")"))},
      {"token answer null deviceId", error_of<TokenResponse>(with(token_ok, R"("deviceId":"d")", R"("deviceId":null)"))},
      {"recent item without optionals", error_of<RecentResponse>(recent(item))},
      {"recent item with null optionals", error_of<RecentResponse>(item_with(R"("durationMin":null,"step":null,"queue":null)"))},
      {"recent item step review", error_of<RecentResponse>(item_with(R"("step":"review")"))},
      {"recent item queue without etaSec", error_of<RecentResponse>(item_with(R"("queue":{"ahead":2,"running":false})"))},
      {"recent item queue without ahead", error_of<RecentResponse>(item_with(R"("queue":{"running":false})"))},
      {"recent item fractional duration", error_of<RecentResponse>(item_with(R"("durationMin":1.5)"))},
      {"recent item without sentTo", error_of<RecentResponse>(recent(with(item, R"(,"sentTo":[{"type":"email","name":"me","status":"sent"}])", "")))},
      {"recent empty", error_of<RecentResponse>(recent(""))},
      {"link method put", error_of<PieceLink>(with(fixture("piece_link.json"), "\"PUT\"", "\"put\""))},
      {"link method POST", error_of<PieceLink>(with(fixture("piece_link.json"), "\"PUT\"", "\"POST\""))},
      {"link without serverTime", error_of<PieceLink>(with(fixture("piece_link.json"), R"(,"serverTime":"2025-03-04T05:06:07.123456Z")", ""))},
      {"transcript v 2", error_of<DeviceTranscriptRequest>(with(fixture("transcript_request.json"), R"("v":1)", R"("v":2)"))},
      {"transcript v 256", error_of<DeviceTranscriptRequest>(with(fixture("transcript_request.json"), R"("v":1)", R"("v":256)"))},
      {"transcript without flagged", error_of<DeviceTranscriptRequest>(with(fixture("transcript_request.json"), R"("flagged":[1],)", ""))},
      {"transcript engine without deviceKind", error_of<DeviceTranscriptRequest>(with(fixture("transcript_request.json"), R"(,"deviceKind":"mac_metal")", ""))},
      {"transcript engine kind cloud", error_of<DeviceTranscriptRequest>(with(fixture("transcript_request.json"), R"("kind":"device")", R"("kind":"cloud")"))},
      {"transcript device kind linux", error_of<DeviceTranscriptRequest>(with(fixture("transcript_request.json"), "mac_metal", "linux_cpu"))},
      {"transcript answer ignored without reason", error_of<DeviceTranscriptAnswer>(R"({"status":"ignored","serverTime":"2025-03-04T05:06:07Z"})")},
      {"transcript answer without serverTime", error_of<DeviceTranscriptAnswer>(R"({"status":"accepted","reason":null})")},
  };
  const std::map<std::string, std::string> want = {
      {"create answer", "ok"},
      {"create answer without clockOffsetMs", "missing field `clockOffsetMs`"},
      {"create answer negative pieceSeconds", "invalid value: integer `-1`, expected u32"},
      {"create answer pieceSeconds 2^32", "invalid value: integer `4294967296`, expected u32"},
      {"create answer unknown status",
       "unknown variant `archived`, expected one of `recording`, `uploading`, `processing`, `ready`, `needs_review`, `failed`"},
      {"create answer as a list", "invalid type: sequence, expected struct CreateMeetingResponse"},
      {"create answer with trailing text", "refused"},
      {"confirm answer", "ok"},
      {"confirm answer without call", "missing field `call`"},
      {"confirm answer n above u32", "invalid value: integer `4294967296`, expected u32"},
      {"confirm answer negative n", "invalid value: integer `-1`, expected u32"},
      {"finish answer without missing", "missing field `missing`"},
      {"finish answer", "ok"},
      {"finish body gap reason", "unknown variant `nap`, expected one of `sleep`, `crash`, `app_switch`"},
      {"finish body without muteTimeline", "missing field `muteTimeline`"},
      {"finish body negative count", "invalid value: integer `-1`, expected u32"},
      {"create body with a capital app",
       "unknown variant `Zoom`, expected one of `teams`, `zoom`, `webex`, `meet`, `slack`, `other`, `in_person`, `unknown`"},
      {"create body with a spaced app",
       "unknown variant ` zoom`, expected one of `teams`, `zoom`, `webex`, `meet`, `slack`, `other`, `in_person`, `unknown`"},
      {"create body with a numeric app", "expected value"},
      {"create body with a repeated key", "duplicate field `app`"},
      {"create body with os as text", "invalid type: string \"x\", expected struct DeviceOs"},
      {"create body with null private", "invalid type: null, expected a boolean"},
      {"create body with a bad time", "refused"},
      {"token answer", "ok"},
      {"token answer without deviceId", "missing field `deviceId`"},
      {"token answer expiresIn 2^32", "invalid value: integer `4294967296`, expected u32"},
      {"token answer locale fr", "unknown variant `fr`, expected `ar` or `en`"},
      {"token answer null deviceId", "invalid type: null, expected a string"},
      {"recent item without optionals", "ok"},
      {"recent item with null optionals", "ok"},
      {"recent item step review",
       "unknown variant `review`, expected one of `received`, `prepare`, `transcribe`, `speakers`, `clean`, `notes`, `deliver`"},
      {"recent item queue without etaSec", "ok"},
      {"recent item queue without ahead", "missing field `ahead`"},
      {"recent item fractional duration", "invalid type: floating point `1.5`, expected u32"},
      {"recent item without sentTo", "missing field `sentTo`"},
      {"recent empty", "ok"},
      {"link method put", "expected \"PUT\", got \"put\""},
      {"link method POST", "expected \"PUT\", got \"POST\""},
      {"link without serverTime", "missing field `serverTime`"},
      {"transcript v 2", "ok"},
      {"transcript v 256", "invalid value: integer `256`, expected u8"},
      {"transcript without flagged", "missing field `flagged`"},
      {"transcript engine without deviceKind", "missing field `deviceKind`"},
      {"transcript engine kind cloud", "expected \"device\", got \"cloud\""},
      {"transcript device kind linux", "unknown variant `linux_cpu`, expected `mac_metal` or `windows_cpu`"},
      {"transcript answer ignored without reason", "ok"},
      {"transcript answer without serverTime", "missing field `serverTime`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, want.at(c.name)) << c.name;
}

TEST(WireRecords, ListsAndMapsKeepTheirShape) {
  // Header names that differ in case are two entries, written in ascending byte order.
  auto link = read<PieceLink>(
      R"({"url":"u","method":"PUT","headers":{"x-b":"2","Content-Length":"1","content-length":"1","A":"0"},"key":"k","expiresAt":"2025-03-04T05:06:07Z","serverTime":"2025-03-04T05:06:07Z"})");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->headers.size(), 4u);
  EXPECT_EQ(base::json::dump(link->to_json()["headers"]), R"({"A":"0","Content-Length":"1","content-length":"1","x-b":"2"})");

  // Empty transcript lists are written, never left out.
  DeviceTranscriptRequest t;
  t.engine.provider = "p";
  t.engine.model = "m";
  EXPECT_EQ(write(t),
            R"({"v":1,"track":"mic","language":"en","engine":{"kind":"device","provider":"p","model":"m","deviceKind":"mac_metal"},)"
            R"("segments":[],"flagged":[],"loopWindows":[],"recovered":[],"audio":{"durationMs":0,"pieces":[]}})");
  EXPECT_EQ(read<DeviceTranscriptRequest>(write(t)).value(), t);
}

TEST(WireRecords, SegmentsWriteAllSixKeysAndReadOptionalsLeniently) {
  transcribe::loops::Seg seg{0.1, 2, "hi", std::nullopt, std::nullopt, false};
  EXPECT_EQ(base::json::dump(seg.to_json()),
            R"({"start":0.1,"end":2.0,"text":"hi","language":null,"avgLogprob":null,"recovered":false})");
  auto read_seg = [](std::string_view text) {
    return base::json::read(text, [](const base::json::Value& v) { return transcribe::loops::Seg::from_json(v); });
  };
  auto lenient = read_seg(R"({"start":1,"end":2.5,"text":"x","recovered":true,"words":[]})");
  ASSERT_TRUE(lenient) << lenient.error().text;
  EXPECT_FALSE(lenient->language);
  EXPECT_FALSE(lenient->avg_logprob);
  EXPECT_EQ(read_seg(R"({"start":1,"end":2,"text":"x"})").error().text, "missing field `recovered`");
  EXPECT_EQ(read_seg(R"({"start":1,"end":2,"text":"x","recovered":false,"language":"fr"})").error().text,
            "unknown variant `fr`, expected `ar` or `en`");
}

TEST(WireEnumerations, OrdinalsAndStringsFollowDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(Language::Ar), 0);
  EXPECT_EQ(static_cast<int>(Language::En), 1);
  EXPECT_EQ(static_cast<int>(RecordMode::Auto), 0);
  EXPECT_EQ(static_cast<int>(RecordMode::Manual), 2);
  EXPECT_EQ(wire(CallApp::Zoom), "zoom");
  EXPECT_EQ(static_cast<int>(enum_from_json<CallApp>(base::json::Value("zoom"))), 1);
  EXPECT_EQ(wire(DeliveryStatus::WaitingReview), "waiting_review");
  EXPECT_EQ(wire(DeviceTranscriptIgnored::TurnedOff), "turned_off");
  EXPECT_EQ(log_name(DeviceTranscriptIgnored::TurnedOff), "TurnedOff");
  EXPECT_EQ(transcribe::engine::device_kind_str(transcribe::engine::DeviceKind::WindowsCpu), "windows_cpu");
}

}  // namespace
}  // namespace movrel_desktop_lib::api::types
