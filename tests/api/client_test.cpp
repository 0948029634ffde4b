// The device API client against the fake service: what goes on the wire, the one resend after an
// expired token, local refusals that send nothing, time limits, redirects and TLS.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <cstdio>

#include "api/client.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"

namespace movrel_desktop_lib::api {
namespace {

using client::HttpDeviceApi;
using errors::ErrorCode;
using testing::fake_service::Answer;
using testing::fake_service::FakeService;
using testing::fake_service::FakeTokens;
using testing::fake_service::Recorded;
using testing::fake_service::Route;
using Kind = ErrorCode::Kind;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("movrel-api-" + base::crypto::hex(base::crypto::random_bytes(6)));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }

 private:
  fs::path path_;
};

types::CreateMeetingRequest create_body() {
  types::CreateMeetingRequest r;
  r.client_meeting_id = "c-1";
  r.started_at = *base::time::parse_rfc3339("2025-03-04T05:06:07Z");
  r.trigger = types::RecordTrigger::Manual;
  r.app = types::CallApp::Zoom;
  r.tracks = {pieces::Track::Mic, pieces::Track::Call};
  r.app_version = "1.0.8";
  r.os = {types::OsName::Macos, "14.5"};
  return r;
}

types::PieceUrlRequest piece_request(const std::string& bytes, pieces::Track track = pieces::Track::Mic,
                                     std::uint32_t n = 0) {
  return {track, n, bytes.size(), base::crypto::base64(base::crypto::sha256(bytes)), 0, 1000};
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : tokens(std::make_shared<FakeTokens>(fake)) {}

  std::shared_ptr<HttpDeviceApi> make_client(client::Limits limits = {}) {
    return HttpDeviceApi::with_limits(fake.base_url(), tokens, clock, limits)->with_app_version("1.0.8");
  }

  std::string new_meeting(DeviceApi& api) {
    auto m = api.create_meeting(create_body());
    EXPECT_TRUE(m) << m.error().text();
    return m ? m->meeting_id : "";
  }

  FakeService fake;
  std::shared_ptr<FakeTokens> tokens;
  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  TempDir dir;
};

std::vector<std::string> lower_names(const Recorded& r) {
  std::vector<std::string> out;
  for (auto n : r.header_names()) {
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(n);
  }
  return out;
}

TEST_F(ClientTest, EveryOperationSendsItsMethodPathHeadersAndBody) {
  auto api = make_client();
  const std::string root = "/api/device/v1/";
  const std::string piece = "piece bytes";

  types::TokenCodeRequest code{"c0de", "verifier", "http://127.0.0.1:1/callback",
                               {"Mac", types::Platform::Mac, "14", "1.0.8", "i-1"}};
  auto signed_in = api->token_code(code);
  ASSERT_TRUE(signed_in) << signed_in.error().text();
  const types::TokenRefreshRequest refresh{signed_in->refresh_token, "i-1"};
  ASSERT_TRUE(api->token_refresh(refresh));
  ASSERT_TRUE(api->get_settings());
  const types::SettingsPatch patch{.record_mode = types::RecordMode::Auto};
  ASSERT_TRUE(api->put_settings(patch));
  const std::string id = new_meeting(*api);
  auto link = api->piece_upload_url(id, piece_request(piece));
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_TRUE(api->put_piece(*link, dir.write("0000.opus", piece)));
  ASSERT_TRUE(api->piece_confirm(id, {pieces::Track::Mic, 0}));
  types::FinishRequest finish;
  finish.pieces = {1, 0};
  finish.meta.os = {types::OsName::Macos, "14.5"};
  ASSERT_TRUE(api->finish(id, finish));
  ASSERT_TRUE(api->set_private(id, true));
  ASSERT_TRUE(api->recent(0));
  ASSERT_TRUE(api->recent(255));
  types::DeviceTranscriptRequest mic;
  types::DeviceTranscriptRequest call;
  call.track = pieces::Track::Call;
  ASSERT_TRUE(api->put_transcript(id, pieces::Track::Mic, mic));
  ASSERT_TRUE(api->put_transcript(id, pieces::Track::Call, call));
  ASSERT_TRUE(api->withdraw_transcripts(id));
  ASSERT_TRUE(api->discard(id));
  ASSERT_TRUE(api->revoke());

  struct Want {
    std::string method;
    std::string target;
    bool token;
    std::string body;  // "" for none
  };
  const std::vector<Want> want = {
      {"POST", root + "token", false, types::write(code)},
      {"POST", root + "token", false, types::write(refresh)},
      {"GET", root + "settings", true, ""},
      {"PUT", root + "settings", true, R"({"recordMode":"auto"})"},
      {"POST", root + "meetings", true, types::write(create_body())},
      {"POST", root + "meetings/" + id + "/pieces/upload-url", true, types::write(piece_request(piece))},
      {"PUT", "", false, piece},
      {"POST", root + "meetings/" + id + "/pieces/confirm", true, R"({"track":"mic","n":0})"},
      {"POST", root + "meetings/" + id + "/finish", true, types::write(finish)},
      {"PATCH", root + "meetings/" + id, true, R"({"private":true})"},
      {"GET", root + "meetings/recent?limit=0", true, ""},
      {"GET", root + "meetings/recent?limit=255", true, ""},
      {"PUT", root + "meetings/" + id + "/transcripts/mic", true, types::write(mic)},
      {"PUT", root + "meetings/" + id + "/transcripts/call", true, types::write(call)},
      {"DELETE", root + "meetings/" + id + "/transcripts", true, ""},
      {"POST", root + "meetings/" + id + "/discard", true, ""},
      {"POST", root + "revoke", true, ""},
  };
  const auto log = fake.requests();
  ASSERT_EQ(log.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = log[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.method + " " + w.target);
    EXPECT_EQ(r.method, w.method);
    EXPECT_EQ(r.version, 11u);
    EXPECT_GE(r.status, 200);
    EXPECT_LT(r.status, 300);
    EXPECT_EQ(r.body, w.body);
    if (r.route == Route::StorageUpload) {
      // Exactly the link's headers and the length: nothing of the client's own.
      EXPECT_EQ(lower_names(r), (std::vector<std::string>{"host", "x-amz-checksum-sha256", "content-length"}));
      EXPECT_EQ(r.header("content-length"), std::to_string(piece.size()));
      continue;
    }
    EXPECT_EQ(r.target, w.target);
    std::vector<std::string> names = {"host"};
    if (w.token) names.push_back("authorization");
    names.push_back("x-device-time");
    names.push_back("x-app-version");
    if (!w.body.empty()) names.insert(names.end(), {"content-type", "content-length"});
    else if (w.method == "POST") names.push_back("content-length");
    EXPECT_EQ(lower_names(r), names);
    if (w.token) {
      EXPECT_EQ(r.header("authorization")->rfind("Bearer at-", 0), 0u);
    }
    if (!w.body.empty()) {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
    EXPECT_EQ(r.header("x-device-time"), "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(r.header("x-app-version"), "1.0.8");
  }
}

TEST_F(ClientTest, AddressesAndHeaderValuesAreBuiltAsTheServiceExpects) {
  const auto plain = HttpDeviceApi::with_limits(fake.base_url(), tokens, clock, {});
  const auto slash = HttpDeviceApi::with_limits(fake.base_url() + "/", tokens, clock, {});
  EXPECT_EQ(plain->url({"meetings", "M1", "finish"}), fake.base_url() + "/meetings/M1/finish");
  EXPECT_EQ(slash->url({"meetings", "M1", "finish"}), fake.base_url() + "/meetings/M1/finish");
  EXPECT_EQ(plain->url({"meetings", "a/b c%?#"}), fake.base_url() + "/meetings/a%2Fb%20c%25%3F%23");
  EXPECT_EQ(plain->url({"a|b:c@d", "é\"<>`{}"}), fake.base_url() + "/a|b:c@d/%C3%A9%22%3C%3E%60%7B%7D");
  EXPECT_EQ(HttpDeviceApi::with_limits("https://h.example:8443", tokens, clock, {})->url({"token"}),
            "https://h.example:8443/token");

  // An odd meeting id reaches the service as one segment.
  auto answer = slash->discard("a/b");
  EXPECT_EQ(answer.error().code, Kind::not_found);
  EXPECT_EQ(fake.requests().back().segments, (std::vector<std::string>{"meetings", "a/b", "discard"}));

  const std::vector<std::pair<std::string, std::optional<std::string>>> versions = {
      {"  1.0.8 \n", "1.0.8"}, {" \t ", ""}, {"1.0\x01", std::nullopt}, {"1.0\t8", "1.0\t8"}, {"é", "é"}};
  for (const auto& [text, header] : versions) {
    fake.clear_log();
    ASSERT_TRUE(plain->with_app_version(text)->get_settings());
    EXPECT_EQ(fake.requests().back().header("x-app-version"), header) << text;
  }

  clock->set_wall(*base::time::parse_rfc3339("2025-03-04T05:06:07.089123Z"));
  ASSERT_TRUE(plain->get_settings());
  EXPECT_EQ(fake.requests().back().header("x-device-time"), "2025-03-04T05:06:07.089Z");
}

// The URL standard as Node implements it: a segment without "/", "%", "?" or "#" is encoded the
// same whether it is pushed as one segment or parsed as part of a path.
TEST_F(ClientTest, PathSegmentsAreEncodedAsNodesUrlEncodesThem) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    // CI installs node (scripts/setup): there a missing reference is a failure, not a skip.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "node is not installed";
    GTEST_SKIP() << "node is not installed";
  }
  const std::vector<std::string> segments = {"m-1", "a|b:c@d", "é ü", "\"<>`{}", "[]^~!$&'()*+,;=", "del\x7f"};
  const auto api = HttpDeviceApi::with_limits("https://h.example/api/device/v1/", tokens, clock, {});
  base::json::Value input = base::json::Value::array();
  for (const auto& s : segments) input.push_back(s);
  const fs::path script = dir.write("url.js",
      "const segs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
      "for (const s of segs) console.log(new URL('https://h.example/api/device/v1/' + s).href);\n");
  const fs::path data = dir.write("segments.json", base::json::dump(input));
  const std::string cmd = "node '" + script.string() + "' '" + data.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[1024];
  for (const auto& s : segments) {
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    std::string want(line);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
    EXPECT_EQ(api->url({s}), want) << s;
  }
  pclose(p);
}

TEST_F(ClientTest, AnExpiredTokenIsRefreshedOnceAndTheCallSentOnceMore) {
  auto api = make_client();
  const std::string first = tokens->access_token();
  fake.expire_token(first);
  auto settings = api->get_settings();
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(tokens->refresh_requests(), std::vector<std::string>{first});
  auto sent = fake.requests(Route::GetSettings);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + first);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + tokens->access_token());
  EXPECT_NE(first, tokens->access_token());

  // A second token_expired goes back to the caller.
  fake.script(Route::GetSettings, Answer::error(401, "token_expired"), 2);
  EXPECT_EQ(api->get_settings().error().code, Kind::token_expired);
  EXPECT_EQ(fake.requests(Route::GetSettings).size(), 4u);
  EXPECT_EQ(tokens->refresh_requests().size(), 2u);
}

TEST_F(ClientTest, OnlyTokenExpiredOnATokenCallLeadsToARefresh) {
  auto api = make_client();
  // The refresh's own error replaces the expired answer.
  tokens->fail_refresh(errors::ApiError::make(401, Kind::invalid_grant, "gone"));
  fake.script(Route::CreateMeeting, Answer::error(401, "token_expired"));
  auto created = api->create_meeting(create_body());
  EXPECT_EQ(created.error().code, Kind::invalid_grant);
  EXPECT_EQ(fake.requests(Route::CreateMeeting).size(), 1u);

  tokens->fail_refresh(std::nullopt);
  const std::size_t refreshes = tokens->refresh_requests().size();
  fake.script(Route::GetSettings, Answer::error(401, "unauthenticated"));
  EXPECT_EQ(api->get_settings().error().code, Kind::unauthenticated);
  fake.script(Route::Token, Answer::error(401, "token_expired"));
  auto anon = api->token_refresh({"rt", "i"});
  EXPECT_EQ(anon.error().code, Kind::token_expired);
  EXPECT_EQ(tokens->refresh_requests().size(), refreshes);
  EXPECT_EQ(fake.requests(Route::Token).size(), 1u);
  EXPECT_FALSE(fake.requests(Route::Token)[0].has_header("authorization"));
}

TEST_F(ClientTest, LocalRefusalsSendNothing) {
  auto api = make_client();
  const std::string id = new_meeting(*api);
  fake.clear_log();
  const auto other = api->scoped("someone-else");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->get_settings().error(), errors::ApiError::other_account());
  EXPECT_EQ(other->finish(id, {}).error(), errors::ApiError::other_account());

  // A text that is not UTF-8 cannot be written as JSON.
  auto bad_title = create_body();
  bad_title.window_title = std::string("caf\xe9");
  auto unwritable = api->create_meeting(bad_title);
  EXPECT_EQ(unwritable.error().status, 0);
  EXPECT_TRUE(unwritable.error().code.is_other("bad_request_body")) << unwritable.error();

  // An id of "." or ".." would make the address another route of the service ("meetings/../discard"
  // is "discard"): every call with an id in its path refuses it.
  for (const std::string dots : {".", ".."}) {
    SCOPED_TRACE(dots);
    types::FinishRequest finish;
    finish.meta.os = {types::OsName::Macos, "14.5"};
    const std::vector<errors::ApiError> errors = {
        api->piece_upload_url(dots, piece_request("x")).error(),
        api->piece_confirm(dots, {pieces::Track::Mic, 0}).error(),
        api->finish(dots, finish).error(),
        api->set_private(dots, true).error(),
        api->discard(dots).error(),
        api->put_transcript(dots, pieces::Track::Mic, {}).error(),
        api->withdraw_transcripts(dots).error(),
    };
    for (const auto& e : errors) {
      EXPECT_EQ(e.status, 0);
      EXPECT_TRUE(e.code.is_other("bad_id")) << e;
      EXPECT_EQ(e.message, "the id \"" + dots + "\" cannot be part of a service address");
    }
    EXPECT_EQ(api->url({"meetings", dots, "discard"}), "");
  }

  auto refused = api->set_private(id, false);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().code, Kind::invalid);
  EXPECT_EQ(refused.error().message, "a device can only mark a meeting private");

  const std::string mib(1048576, 'x');
  const auto full = dir.write("full.opus", mib);
  const auto short_one = dir.write("short.opus", mib.substr(1));
  auto link_with = [](std::map<std::string, std::string> headers, std::string url = "http://127.0.0.1:9/s?sig=1") {
    types::PieceLink l;
    l.url = std::move(url);
    l.headers = std::move(headers);
    return l;
  };
  struct Case {
    std::string name;
    types::PieceLink link;
    fs::path file;
    std::string code;
    std::string message;
  };
  const std::string mismatch = "the piece file is not the size the upload link was signed for";
  const std::vector<Case> cases = {
      {"one byte short", link_with({{"Content-Length", "1048576"}}), short_one, "piece_size_mismatch", mismatch},
      {"no length", link_with({{"x-other", "1"}}), full, "piece_size_mismatch", mismatch},
      {"leading space", link_with({{"content-length", " 1048576"}}), full, "piece_size_mismatch", mismatch},
      {"decimal point", link_with({{"content-length", "1048576.0"}}), full, "piece_size_mismatch", mismatch},
      {"negative", link_with({{"content-length", "-1048576"}}), full, "piece_size_mismatch", mismatch},
      {"only the first length counts", link_with({{"CONTENT-LENGTH", "5"}, {"content-length", "1048576"}}), full,
       "piece_size_mismatch", mismatch},
      {"header name with a space", link_with({{"content-length", "+1048576"}, {"x bad", "1"}}), full, "bad_link",
       "a header of the upload link is not valid: invalid HTTP header name"},
      {"header value with a newline", link_with({{"content-length", "1048576"}, {"x-a", "1\r\nx-b: 2"}}), full,
       "bad_link", "a header of the upload link is not valid: failed to parse header value"},
      {"not a URL", link_with({{"content-length", "1048576"}}, "not a url"), full, "bad_link", ""},
      {"a local file link", link_with({{"content-length", "1048576"}}, "file://" + (dir.path() / "stolen").string()),
       full, "bad_link", "the upload link is not an http or https address"},
      {"missing file", link_with({{"content-length", "1048576"}}), dir.path() / "absent.opus", "piece_unreadable",
       "the piece file could not be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = api->put_piece(c.link, c.file);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().status, 0) << c.name;
    EXPECT_TRUE(r.error().code.is_other(c.code)) << c.name << " → " << r.error().code.as_wire();
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "stolen"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClientTest, PieceUploadsCarryTheLinkHeadersAndMapStorageAnswers) {
  auto api = make_client();
  const std::string id = new_meeting(*api);
  const std::string bytes(1048576, 'p');
  auto link = api->piece_upload_url(id, piece_request(bytes));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url.find("Bearer"), std::string::npos);

  // A signed length with a leading plus counts; the header names reach the wire in lower case.
  auto plus = *link;
  plus.headers.erase("content-length");
  plus.headers["Content-Length"] = "+1048576";
  plus.headers["X-Amz-Checksum-Sha256"] = plus.headers["x-amz-checksum-sha256"];
  plus.headers.erase("x-amz-checksum-sha256");
  ASSERT_TRUE(api->put_piece(plus, dir.write("p.opus", bytes)));
  EXPECT_EQ(fake.meeting(id)->stored.at({pieces::Track::Mic, 0}).bytes, bytes);
  const auto sent = fake.requests(Route::StorageUpload).back();
  EXPECT_EQ(lower_names(sent), (std::vector<std::string>{"host", "x-amz-checksum-sha256", "content-length"}));
  EXPECT_EQ(sent.header_names()[1], "x-amz-checksum-sha256");

  // Same size, other bytes: the storage's digest check answers BadDigest.
  std::string other = bytes;
  other[7] = 'q';
  auto bad = api->put_piece(*link, dir.write("q.opus", other));
  EXPECT_EQ(bad.error().status, 400);
  EXPECT_EQ(bad.error().code, Kind::checksum_mismatch);
  EXPECT_EQ(bad.error().message, "storage answered HTTP 400");

  fake.script(Route::StorageUpload, Answer::storage_error(403, "AccessDenied"));
  auto denied = api->put_piece(*link, dir.path() / "p.opus");
  EXPECT_EQ(denied.error().status, 403);
  EXPECT_TRUE(denied.error().code.is_other("AccessDenied"));

  fake.script(Route::StorageUpload, Answer::respond(201, "<anything/>", "application/xml"));
  EXPECT_TRUE(api->put_piece(*link, dir.path() / "p.opus"));
}

TEST_F(ClientTest, AnswersThatDoNotReadAreBadAnswersAndIgnoredAnswersAreNotRead) {
  auto api = make_client();
  fake.script(Route::GetSettings, Answer::respond(200, ""));
  auto empty = api->get_settings();
  EXPECT_EQ(empty.error().status, 200);
  EXPECT_TRUE(empty.error().code.is_other("bad_answer"));
  EXPECT_EQ(empty.error().message.rfind("the server's answer could not be read: ", 0), 0u);

  fake.script(Route::CreateMeeting, Answer::respond(201, R"({"meetingId":"m"})"));
  auto partial = api->create_meeting(create_body());
  EXPECT_EQ(partial.error().status, 200);
  EXPECT_EQ(partial.error().message, "the server's answer could not be read: missing field `status`");

  const std::string id = new_meeting(*api);
  fake.script(Route::PieceUploadUrl,
              Answer::respond(200, R"({"url":"http://x/","method":"POST","headers":{},"key":"k","expiresAt":"2025-03-04T05:06:07Z","serverTime":"2025-03-04T05:06:07Z"})"));
  EXPECT_TRUE(api->piece_upload_url(id, piece_request("x")).error().code.is_other("bad_answer"));

  fake.script(Route::Discard, Answer::respond(204, ""));
  EXPECT_TRUE(api->discard(id));
  fake.script(Route::SetPrivate, Answer::respond(200, "not json at all", "text/plain"));
  EXPECT_TRUE(api->set_private(id, true));
  fake.script(Route::WithdrawTranscripts, Answer::respond(302, ""));
  EXPECT_TRUE(api->withdraw_transcripts(id).error().code.is_other("http_302"));

  fake.script(Route::Recent, Answer::rate_limited(30));
  auto limited = api->recent(5);
  EXPECT_EQ(limited.error().code, Kind::rate_limited);
  EXPECT_EQ(limited.error().retry_after_secs(), 30u);
}

TEST_F(ClientTest, EveryServiceCodeReachesTheCallerWithItsStatus) {
  auto api = make_client();
  for (std::string_view code : {"invalid", "unauthenticated", "invalid_grant", "device_revoked", "not_permitted",
                                "workspace_inactive", "not_found", "conflict", "piece_confirmed", "meeting_closed",
                                "too_large", "object_missing", "checksum_mismatch", "app_outdated", "rate_limited",
                                "internal", "unavailable"}) {
    fake.script(Route::Recent, Answer::error(409, code, "said the service"));
    auto r = api->recent(1);
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error(), errors::ApiError::make(409, ErrorCode::from_wire(code), "said the service")) << code;
  }
  EXPECT_EQ(fake.requests(Route::Recent).size(), 17u);
  EXPECT_TRUE(tokens->refresh_requests().empty());
}

TEST_F(ClientTest, AServerThatNeverAnswersEndsTheCallAsNetworkAtTheLimit) {
  client::Limits limits;
  limits.json = 400ms;
  limits.upload = 600ms;
  auto api = make_client(limits);
  fake.script(Route::GetSettings, Answer::hang());
  const auto t0 = std::chrono::steady_clock::now();
  auto hung = api->get_settings();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(hung.error().code, Kind::network);
  EXPECT_EQ(hung.error().status, 0);
  EXPECT_GE(took, 390ms);  // libcurl counts from its own start
  EXPECT_LT(took, 20s);  // the shortened limit ended it, not the app's 30 s
  EXPECT_EQ(hung.error().message.find(fake.base_url()), std::string::npos) << hung.error().message;
  fake.release_hangs();

  const std::string id = new_meeting(*api);
  const std::string bytes(4096, 'u');
  auto link = api->piece_upload_url(id, piece_request(bytes));
  ASSERT_TRUE(link);
  fake.script(Route::StorageUpload, Answer::hang());
  const auto t1 = std::chrono::steady_clock::now();
  auto upload = api->put_piece(*link, dir.write("u.opus", bytes));
  EXPECT_EQ(upload.error().code, Kind::network);
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 590ms);
  EXPECT_EQ(upload.error().message.find("sig="), std::string::npos) << upload.error().message;
  fake.release_hangs();

  // A repeatable call may be resent once by libcurl when its kept connection dies: both are dropped.
  fake.script(Route::GetSettings, Answer::drop(), 2);
  EXPECT_EQ(api->get_settings().error().code, Kind::network);
  fake.clear_scripts();
  fake.script(Route::GetSettings, Answer::normal().after(100ms));
  EXPECT_TRUE(api->get_settings());

  // The running application's limits, unshortened.
  const auto app = HttpDeviceApi::make(fake.base_url(), tokens);
  EXPECT_EQ(app->limits().json, 30s);
  EXPECT_EQ(app->limits().upload, 120s);
  EXPECT_EQ(app->limits().connect, 10s);
  EXPECT_FALSE(app->app_version());
}

TEST_F(ClientTest, ServiceHeadersNeverFollowARedirectToAnotherHost) {
  FakeService elsewhere;
  auto api = make_client();
  fake.script(Route::GetSettings,
              Answer::respond(307, "").with_header("Location", elsewhere.base_url() + "/settings"));
  auto moved = api->get_settings();
  EXPECT_FALSE(moved);  // the other host refuses a request without the service's headers
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].has_header("authorization"));
  EXPECT_FALSE(elsewhere.requests()[0].has_header("x-device-time"));
  EXPECT_FALSE(elsewhere.requests()[0].has_header("x-app-version"));

  // Within the service's own origin they go along.
  fake.script(Route::GetSettings, Answer::respond(302, "").with_header("Location", "/api/device/v1/settings"));
  ASSERT_TRUE(api->get_settings());
  EXPECT_TRUE(fake.requests(Route::GetSettings).back().has_header("authorization"));

  // A redirect to anything but http or https is refused.
  const fs::path target = dir.path() / "redirected";
  fake.script(Route::GetSettings, Answer::respond(307, "").with_header("Location", "file://" + target.string()));
  EXPECT_EQ(api->get_settings().error().code, Kind::network);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ClientTest, AnHttpsServiceWithAnUnknownAuthorityIsRefused) {
  const fs::path cert = dir.path() / "cert.pem";
  const fs::path key = dir.path() / "key.pem";
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" +
                          cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  testing::fake_service::Options options;
  options.tls_cert = cert;
  options.tls_key = key;
  FakeService tls(options);
  auto api = HttpDeviceApi::with_limits(tls.base_url(), tokens, clock, {});
  auto refused = api->get_settings();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Kind::network);
  EXPECT_TRUE(tls.requests().empty());
}

TEST_F(ClientTest, ScopedCopiesShareOneConnectionCacheAndRunConcurrently) {
  auto api = make_client();
  const auto mine = api->scoped(tokens->user_id());
  ASSERT_TRUE(mine);
  ASSERT_TRUE(api->get_settings());
  ASSERT_TRUE(mine->get_settings());
  ASSERT_TRUE(api->recent(1));
  EXPECT_EQ(fake.connections(), 1u);

  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      auto& handle = t % 2 == 0 ? static_cast<DeviceApi&>(*api) : *mine;
      for (int i = 0; i < 5; ++i) ok += handle.get_settings() ? 1 : 0;
    });
  }
  threads.clear();
  EXPECT_EQ(ok.load(), 30);
  EXPECT_LT(fake.connections(), 31u);  // calls share connections rather than each opening one
}

// The service took the request and the connection died before its answer: a call that must not
// happen twice fails instead of being sent again; a repeatable one may be.
TEST_F(ClientTest, ACallThatIsNotRepeatableIsNeverResentOnADeadKeptConnection) {
  auto api = make_client();
  ASSERT_TRUE(api->get_settings());  // leaves a kept-alive connection
  fake.script(Route::CreateMeeting, Answer::drop());
  types::CreateMeetingRequest create;
  create.client_meeting_id = "m-once";
  create.started_at = *base::time::parse_rfc3339("2027-01-15T08:00:00Z");
  create.tracks = {pieces::Track::Mic};
  create.app_version = "1.0.8";
  auto created = api->create_meeting(create);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, Kind::network);
  EXPECT_EQ(fake.requests(Route::CreateMeeting).size(), 1u);
}

TEST_F(ClientTest, SecretsNeverReachLogsOrErrorTexts) {
  base::log::Capture capture;
  auto api = make_client();
  const std::string id = new_meeting(*api);
  const std::string first = tokens->access_token();
  fake.expire_token(first);
  ASSERT_TRUE(api->get_settings());
  auto signed_in = api->token_code({"code-secret", "verifier-secret", "http://127.0.0.1:1/callback", {}});
  ASSERT_TRUE(signed_in);
  fake.script(Route::Token, Answer::error(400, "invalid_grant"));
  auto refused = api->token_refresh({signed_in->refresh_token, "i"});
  ASSERT_FALSE(refused);
  auto link = api->piece_upload_url(id, piece_request("abc"));
  ASSERT_TRUE(link);
  auto bad = api->put_piece(*link, dir.write("x.opus", "abd"));
  ASSERT_FALSE(bad);
  fake.stop();
  auto down = api->put_piece(*link, dir.path() / "x.opus");
  ASSERT_FALSE(down);
  const std::string sig = link->url.substr(link->url.find("sig=") + 4);

  std::vector<std::string> texts = {refused.error().message, bad.error().message, down.error().message};
  for (const auto& r : capture.records()) texts.push_back(r.text);
  for (const auto& text : texts) {
    for (const std::string& secret : {first, tokens->access_token(), signed_in->access_token,
                                      signed_in->refresh_token, std::string("code-secret"),
                                      std::string("verifier-secret"), sig, link->url}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

// Where a hop goes is read once, by our reader, and libcurl is handed exactly that address: a
// backslash before "@" is a path to the URL standard but user information to libcurl.
TEST_F(ClientTest, ARedirectGoesWhereOurReaderSaysItGoes) {
  testing::fake_service::Options second_host;
  second_host.host = "127.0.0.2";
  FakeService elsewhere(second_host);
  auto api = make_client();
  const std::string other = elsewhere.origin().substr(std::string_view("http://").size());
  fake.script(Route::GetSettings, Answer::respond(307, "").with_header(
                                      "Location", fake.origin() + "\\@" + other + "/api/device/v1/settings"));
  auto moved = api->get_settings();
  EXPECT_TRUE(elsewhere.requests().empty());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, Kind::not_found);
  EXPECT_EQ(fake.requests().back().target, "/@" + other + "/api/device/v1/settings");
  EXPECT_TRUE(fake.requests().back().has_header("authorization"));
}

// A 307 or 308 keeps the method and the body: to another origin such a hop is refused, since the
// body of a token refresh holds the refresh token.
TEST_F(ClientTest, ARequestBodyNeverFollowsARedirectToAnotherOrigin) {
  testing::fake_service::Options second_host;
  second_host.host = "127.0.0.2";
  FakeService elsewhere(second_host);
  auto api = make_client();
  const auto signed_in = fake.issue_tokens();
  const types::TokenRefreshRequest refresh{signed_in.refresh_token, "i-1"};
  for (const std::uint16_t status : {307, 308}) {
    fake.script(Route::Token, Answer::respond(status, "").with_header("Location", elsewhere.base_url() + "/token"));
    auto refused = api->token_refresh(refresh);
    ASSERT_FALSE(refused) << status;
    EXPECT_EQ(refused.error().code, Kind::network);
  }
  EXPECT_TRUE(elsewhere.requests().empty());

  fake.script(Route::Token, Answer::respond(308, "").with_header("Location", "/api/device/v1/token"));
  ASSERT_TRUE(api->token_refresh(refresh));
  EXPECT_EQ(fake.requests(Route::Token).back().body, types::write(refresh));

  // A 303 turns the call into a GET without a body, which may go anywhere (without the headers).
  fake.script(Route::Token, Answer::respond(303, "").with_header("Location", elsewhere.base_url() + "/settings"));
  EXPECT_FALSE(api->token_refresh(refresh));
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].method, "GET");
  EXPECT_TRUE(elsewhere.requests()[0].body.empty());
}

TEST(Redirects, WhichHopsAreRefused) {
  const auto u = [](std::string_view text) { return *url::parse(text); };
  struct Case {
    const char* from;
    const char* to;
    bool body;
    bool refused;
  } cases[] = {
      {"https://a.example/x", "https://a.example/y", true, false},
      {"https://a.example/x", "https://b.example/y", false, false},
      {"https://a.example/x", "https://b.example/y", true, true},
      {"https://a.example/x", "https://a.example:8443/y", true, true},
      {"https://a.example/x", "http://a.example/y", false, true},
      {"http://a.example/x", "https://a.example/y", false, false},
      {"http://a.example/x", "ftp://a.example/y", false, true},
  };
  for (const auto& c : cases) {
    const auto from = u(c.from);
    EXPECT_EQ(http::redirect_refusal(from, u(c.to), from.origin(), c.body).has_value(), c.refused)
        << c.from << " -> " << c.to;
  }
  // Back at the first origin after a hop elsewhere, a body may go again.
  EXPECT_FALSE(http::redirect_refusal(u("https://b.example/"), u("https://a.example/"), "https://a.example", true));
}

// Answers of any size or shape end as errors: never a crash, never unbounded memory or log lines.
TEST_F(ClientTest, HostileAnswersEndAsErrors) {
  auto api = make_client();
  // Nesting far deeper than a stack could copy, in an error body that is read leniently.
  const std::string deep = R"({"error":{"code":"invalid","details":)" + std::string(200'000, '[') +
                           std::string(200'000, ']') + "}}";
  fake.script(Route::GetSettings, Answer::respond(400, deep));
  auto nested = api->get_settings();
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().code, ErrorCode::other("http_400"));
  fake.script(Route::GetSettings, Answer::respond(200, deep));
  EXPECT_EQ(api->get_settings().error().code, ErrorCode::other("bad_answer"));

  // Service texts are cut to a size a log line can carry.
  fake.script(Route::GetSettings, Answer::error(409, std::string(5'000, 'c'), std::string(100'000, 'm')));
  auto wordy = api->get_settings();
  ASSERT_FALSE(wordy);
  EXPECT_LT(wordy.error().message.size(), 2'100u);
  EXPECT_LT(wordy.error().code.as_wire().size(), 300u);

  // Answers past the caps are not read.
  client::Limits limits;
  limits.json_answer_bytes = 64 * 1024;
  limits.storage_answer_bytes = 4 * 1024;
  auto capped = make_client(limits);
  fake.script(Route::GetSettings, Answer::respond(200, "\"" + std::string(100'000, 'x') + "\""));
  auto big = capped->get_settings();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, Kind::network);
  EXPECT_EQ(big.error().message, "the answer is larger than 65536 bytes and was not read");
  const std::string id = new_meeting(*capped);
  const std::string bytes = "piece";
  auto link = capped->piece_upload_url(id, piece_request(bytes));
  ASSERT_TRUE(link);
  fake.script(Route::StorageUpload, Answer::respond(403, "<Error>" + std::string(10'000, ' '), "application/xml"));
  auto refused = capped->put_piece(*link, dir.write("p.opus", bytes));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the answer is larger than 4096 bytes and was not read");
  ASSERT_TRUE(capped->put_piece(*link, dir.path() / "p.opus"));
}

// The service's "until further notice" is 9999-12-31T23:59:59Z, sent and received unchanged.
TEST_F(ClientTest, AnIndefinitePauseGoesBothWaysUnchanged) {
  auto api = make_client();
  const auto until = *base::time::parse_rfc3339("9999-12-31T23:59:59Z");
  ASSERT_TRUE(api->put_settings({.paused_until = std::optional<types::DateTime>(until)}));
  EXPECT_NE(fake.requests(Route::PutSettings).back().body.find(R"("pausedUntil":"9999-12-31T23:59:59Z")"),
            std::string::npos);
  auto got = api->get_settings();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->paused_until, until);
}

}  // namespace
}  // namespace movrel_desktop_lib::api
