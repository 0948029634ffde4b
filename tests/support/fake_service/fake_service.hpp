#pragma once
// An in-process fake of the Movrel service for tests and end-to-end runs: the device API under
// "/api/device/v1" and the storage upload links under "/storage", on 127.0.0.1 (or another loopback
// address; port 0 by default),
// plain HTTP or TLS.
//
// By default it behaves like the service: it checks the bearer token (unknown → 401
// unauthenticated, expired → 401 token_expired), "x-device-time", the JSON body of every route
// against its record, and on upload the link's signature, the piece's size and its SHA-256 digest
// (storage answers are XML errors such as BadDigest). Tests can script the next answers of a route
// (an error code, a delay, a hang, a dropped connection, Retry-After), inspect every request it
// received, and look at what it stored.
//
//   testing::fake_service::FakeService fake;
//   auto tokens = fake.issue_tokens();              // an access token the fake accepts
//   fake.script(Route::CreateMeeting, Answer::error(409, "conflict"));
//   ... call fake.base_url() ...
//   EXPECT_EQ(fake.requests(Route::CreateMeeting).size(), 1);
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/types.hpp"
#include "base/json.hpp"

namespace movrel_desktop_lib::testing::fake_service {

enum class Route {
  Token,
  Revoke,
  GetSettings,
  PutSettings,
  CreateMeeting,
  PieceUploadUrl,
  PieceConfirm,
  Finish,
  SetPrivate,
  Discard,
  Recent,
  PutTranscript,
  WithdrawTranscripts,
  StorageUpload,
  Health,    // GET "/api/health": {"ok":true,"release":…}
  LinkPage,  // GET "/device/link": the browser sign-in's link page, which signs the default account in
  UpdateFeed,  // GET under "/updates/": the files published with FakeService::publish
  Unknown,  // anything else: answered 404 not_found
};

std::string_view route_name(Route route);

// What the fake does with one request of a route.
struct Answer {
  enum class Kind {
    Normal,   // the fake's own behaviour (after the delay)
    Respond,  // exactly this status, headers and body
    Hang,     // never answers; the connection closes when the fake stops or release_hangs()
    Drop,     // closes the connection without an answer
    Drip,     // status 200 and the body's length, then one byte of it every `delay`
  };
  Kind kind = Kind::Normal;
  std::chrono::milliseconds delay{0};
  std::uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool until_released = false;
  bool unsized = false;  // a drip whose head declares no length (the body ends with the connection)

  static Answer normal() { return {}; }
  static Answer respond(std::uint16_t status, std::string body, std::string content_type = "application/json");
  // {"error":{"code":…,"message":…,"details":…}}; details left out when none.
  static Answer error(std::uint16_t status, std::string_view code, std::string_view message = "",
                      std::optional<base::json::Value> details = std::nullopt);
  // 429 rate_limited with a "Retry-After" header and details {"retryAfter":seconds}.
  static Answer rate_limited(std::uint32_t retry_after_secs);
  // The object storage's XML error: <Error><Code>code</Code>…</Error>.
  static Answer storage_error(std::uint16_t status, std::string_view code);
  static Answer hang();
  static Answer drop();
  // Ends with the body, when the fake stops or at release_hangs().
  static Answer drip(std::string body, std::chrono::milliseconds every);

  Answer after(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
  // Answered only at release_hangs() (a test's "now").
  Answer held() && {
    until_released = true;
    return std::move(*this);
  }
  // A drip that does not say how long it will be.
  Answer without_length() && {
    unsized = true;
    return std::move(*this);
  }
  Answer with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
};

// The PKCE values and the redirect address the link page was given for one code it handed out.
// The token route exchanges such a code once, only with the matching verifier and redirect address.
struct LinkGrant {
  std::string state;
  std::string code_challenge;
  std::string redirect_uri;
};

// One request as the fake received it.
struct Recorded {
  Route route = Route::Unknown;
  std::string method;
  unsigned version = 11;  // HTTP version: 11 for HTTP/1.1
  std::string target;  // path and query as sent
  std::vector<std::string> segments;  // decoded path segments under the API root or "/storage"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::uint16_t status = 0;  // the fake's answer; 0 while pending, hung or dropped

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  std::vector<std::string> header_names() const;
};

struct Options {
  std::uint16_t port = 0;
  // A loopback address: a second host for redirect tests is "127.0.0.2".
  std::string host = "127.0.0.1";
  // TLS with this certificate chain and key (PEM files); plain HTTP when empty.
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  // Pieces are kept in memory so tests can compare them; off for long benchmark runs.
  bool keep_piece_bytes = true;
  std::uint32_t token_lifetime_secs = 3600;
  std::chrono::minutes link_lifetime{15};
};

struct Account {
  api::types::UserRef user{"user-1", "ada@example.com", "Ada", api::types::Language::En};
  api::types::WorkspaceRef workspace{"ws-1", "Example", api::types::Role::Member};
};

// A piece as the storage holds it.
struct StoredPiece {
  std::uint64_t size = 0;
  std::string sha256;  // standard Base64
  std::string bytes;   // when Options::keep_piece_bytes
};

struct MeetingState {
  std::string id;
  api::types::CreateMeetingRequest create;
  std::map<std::pair<pieces::Track, std::uint32_t>, api::types::PieceUrlRequest> announced;
  std::map<std::pair<pieces::Track, std::uint32_t>, StoredPiece> stored;
  std::map<std::pair<pieces::Track, std::uint32_t>, bool> confirmed;
  std::optional<api::types::FinishRequest> finish;
  bool is_private = false;
  bool discarded = false;
  std::map<pieces::Track, api::types::DeviceTranscriptRequest> transcripts;
  bool transcripts_withdrawn = false;
};

class FakeService {
 public:
  explicit FakeService(Options options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string origin() const;    // "http://127.0.0.1:PORT" (https with TLS; the host of the options)
  std::string base_url() const;  // origin + "/api/device/v1"
  std::string web_url() const;   // origin + "/": the web application's address (link page, health)

  // Tokens. issue_tokens signs the account in as the token route would.
  api::types::TokenResponse issue_tokens(const Account& account = {});
  void expire_token(std::string_view access_token);  // later use → 401 token_expired
  void set_default_account(Account account);

  // Scripting: the next `times` requests of the route get this answer, in order of scripting.
  void script(Route route, Answer answer, int times = 1);
  void clear_scripts();
  // Ends every hung request (closing its connection without an answer).
  void release_hangs();

  // The log.
  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests(Route route) const;
  void clear_log();
  // Waits until at least n requests of the route (Unknown: of any route) have arrived.
  bool wait_for(Route route, std::size_t n, std::chrono::milliseconds timeout) const;

  // The codes the link page handed out and not yet exchanged.
  std::map<std::string, LinkGrant> link_grants() const;

  // Service state.
  void set_settings(api::types::ServerSettings settings);
  api::types::ServerSettings settings() const;
  void set_recent(std::vector<api::types::RecentItem> items);
  // Serves `bytes` at origin() + "/updates/" + name (update manifests and packages); other names
  // under "/updates/" answer 404.
  void publish(std::string name, std::string bytes);
  std::optional<MeetingState> meeting(std::string_view meeting_id) const;
  std::vector<std::string> meeting_ids() const;
  // TCP connections accepted so far (connection reuse shows as one).
  std::size_t connections() const;

  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A settings record that reads back: ask mode, both languages, a consent line.
api::types::ServerSettings sample_settings();

}  // namespace movrel_desktop_lib::testing::fake_service
