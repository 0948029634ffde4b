#include "fake_service.hpp"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/time.hpp"

namespace movrel_desktop_lib::testing::fake_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using base::json::Value;
namespace types = api::types;

namespace {

constexpr std::string_view kApiRoot = "/api/device/v1";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string pct_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string pct_encode_segment(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    const auto slash = path.find('/');
    out.push_back(pct_decode(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const auto pair = q.substr(0, amp);
    const auto eq = pair.find('=');
    out[pct_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : pct_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

std::string random_text(std::size_t n) { return base::crypto::hex(base::crypto::random_bytes(n)); }

bool device_time_ok(const std::optional<std::string>& v) {
  if (!v || v->size() != 24 || v->back() != 'Z' || (*v)[19] != '.') return false;
  return base::time::parse_rfc3339(*v).has_value();
}

struct Reply {
  std::uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply json_reply(std::uint16_t status, const Value& v) { return Reply{status, base::json::dump(v), "application/json", {}}; }
Reply empty_reply(std::uint16_t status = 204) { return Reply{status, "", "", {}}; }
Reply error_reply(std::uint16_t status, std::string_view code, std::string_view message) {
  const auto a = Answer::error(status, code, message);
  return Reply{status, a.body, "application/json", {}};
}
Reply storage_reply(std::uint16_t status, std::string_view code) {
  const auto a = Answer::storage_error(status, code);
  return Reply{status, a.body, "application/xml", {}};
}

}  // namespace

std::string_view route_name(Route route) {
  switch (route) {
    case Route::Token: return "token";
    case Route::Revoke: return "revoke";
    case Route::GetSettings: return "get_settings";
    case Route::PutSettings: return "put_settings";
    case Route::CreateMeeting: return "create_meeting";
    case Route::PieceUploadUrl: return "piece_upload_url";
    case Route::PieceConfirm: return "piece_confirm";
    case Route::Finish: return "finish";
    case Route::SetPrivate: return "set_private";
    case Route::Discard: return "discard";
    case Route::Recent: return "recent";
    case Route::PutTranscript: return "put_transcript";
    case Route::WithdrawTranscripts: return "withdraw_transcripts";
    case Route::StorageUpload: return "storage_upload";
    case Route::Health: return "health";
    case Route::LinkPage: return "link_page";
    case Route::UpdateFeed: return "update_feed";
    case Route::Unknown: return "unknown";
  }
  return "unknown";
}

Answer Answer::respond(std::uint16_t status, std::string body, std::string content_type) {
  Answer a;
  a.kind = Kind::Respond;
  a.status = status;
  a.body = std::move(body);
  if (!content_type.empty()) a.headers.emplace_back("Content-Type", std::move(content_type));
  return a;
}

Answer Answer::error(std::uint16_t status, std::string_view code, std::string_view message,
                     std::optional<base::json::Value> details) {
  Value err = Value::object();
  err["code"] = std::string(code);
  err["message"] = std::string(message);
  if (details) err["details"] = *details;
  Value body = Value::object();
  body["error"] = std::move(err);
  return respond(status, base::json::dump(body));
}

Answer Answer::rate_limited(std::uint32_t retry_after_secs) {
  Value details = Value::object();
  details["retryAfter"] = retry_after_secs;
  return error(429, "rate_limited", "slow down", details).with_header("Retry-After", std::to_string(retry_after_secs));
}

Answer Answer::storage_error(std::uint16_t status, std::string_view code) {
  return respond(status,
                 fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code>"
                             "<Message>refused by the fake storage</Message></Error>",
                             code),
                 "application/xml");
}

Answer Answer::drip(std::string body, std::chrono::milliseconds every) {
  Answer a;
  a.kind = Kind::Drip;
  a.body = std::move(body);
  a.delay = every;
  return a;
}

Answer Answer::hang() {
  Answer a;
  a.kind = Kind::Hang;
  return a;
}

Answer Answer::drop() {
  Answer a;
  a.kind = Kind::Drop;
  return a;
}

std::optional<std::string> Recorded::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [n, v] : headers) {
    if (lower(n) == want) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Recorded::header_names() const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) out.push_back(n);
  return out;
}

struct FakeService::Impl {
  Options options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::uint64_t hang_epoch = 0;
  std::vector<std::thread> connections;
  std::set<int> open_fds;
  std::size_t accepted = 0;

  std::map<Route, std::deque<Answer>> scripts;
  std::vector<Recorded> log;
  Account default_account;
  std::map<std::string, Account> access_tokens;
  std::set<std::string> expired_tokens;
  std::map<std::string, Account> refresh_tokens;
  types::ServerSettings settings = sample_settings();
  std::vector<types::RecentItem> recent;
  std::map<std::string, MeetingState> meetings;
  std::map<std::string, std::string> meeting_by_client_id;
  std::map<std::string, std::string> link_sigs;  // storage key → signature
  std::map<std::string, LinkGrant> grants;        // sign-in code → what the link page was given
  std::map<std::string, std::string> published;  // update feed files by name
  std::uint64_t counter = 0;

  // ---- life ----

  void start() {
    if (!options.tls_cert.empty()) {
      tls.emplace(asio::ssl::context::tls_server);
      tls->use_certificate_chain_file(options.tls_cert.string());
      tls->use_private_key_file(options.tls_key.string(), asio::ssl::context::pem);
    }
    const tcp::endpoint ep(asio::ip::make_address(options.host), options.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept_thread = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      socket.set_option(tcp::no_delay(true), ec);
      const int fd = socket.native_handle();
      open_fds.insert(fd);
      ++accepted;
      connections.emplace_back([this, s = std::move(socket), fd]() mutable { connection(std::move(s), fd); });
    }
  }

  void connection(tcp::socket socket, int fd) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      beast::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve(stream);
    } else {
      serve(socket);
    }
    std::lock_guard lock(mu);
    open_fds.erase(fd);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      stopping = true;
      ::shutdown(acceptor.native_handle(), SHUT_RDWR);
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    cv.notify_all();
    if (accept_thread.joinable()) accept_thread.join();
    {
      std::lock_guard lock(mu);
      threads = std::move(connections);
    }
    for (auto& t : threads) t.join();
    beast::error_code ec;
    acceptor.close(ec);
  }

  // Sleeps for d unless the fake stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  // ---- one connection ----

  template <class Stream>
  void drip(Stream& stream, unsigned version, const std::string& body, std::chrono::milliseconds every, bool sized,
            std::uint64_t epoch) {
    bhttp::response<bhttp::empty_body> head{bhttp::status::ok, version};
    if (sized) head.content_length(body.size());
    head.keep_alive(false);
    bhttp::response_serializer<bhttp::empty_body> sr{head};
    beast::error_code ec;
    bhttp::write_header(stream, sr, ec);
    for (const char c : body) {
      if (ec) return;
      {
        std::unique_lock lock(mu);
        if (cv.wait_for(lock, every, [&] { return stopping || hang_epoch != epoch; })) return;
      }
      boost::asio::write(stream, boost::asio::buffer(&c, 1), ec);
    }
  }

  template <class Stream>
  void serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(std::uint64_t{1} << 30);
      beast::error_code ec;
      bhttp::read(stream, buffer, parser, ec);
      if (ec) return;
      auto req = parser.release();

      Recorded rec;
      rec.method = std::string(req.method_string());
      rec.version = req.version();
      rec.target = std::string(req.target());
      for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = std::move(req.body());
      std::string_view target = rec.target;
      const auto qpos = target.find('?');
      const std::string_view path = target.substr(0, qpos);
      const std::string_view query = qpos == std::string_view::npos ? std::string_view{} : target.substr(qpos + 1);
      bool storage = false;
      if (path.starts_with("/updates/") && rec.method == "GET") {
        rec.segments = split_segments(path.substr(8));
        rec.route = Route::UpdateFeed;
      } else if (path.starts_with(std::string(kApiRoot) + "/")) {
        rec.segments = split_segments(path.substr(kApiRoot.size()));
      } else if (path.starts_with("/storage/")) {
        rec.segments = split_segments(path.substr(8));
        storage = true;
      }
      if (rec.route == Route::UpdateFeed) {
        // already known from its path
      } else if (path == "/api/health" && rec.method == "GET") {
        rec.route = Route::Health;
      } else if (path == "/device/link" && rec.method == "GET") {
        rec.route = Route::LinkPage;
      } else {
        rec.route = route_of(rec.method, rec.segments, storage);
      }

      std::size_t index = 0;
      std::optional<Answer> scripted;
      // Taken with the request's record, so a release that follows a test's sight of the request
      // always ends its hang, however late this thread reaches the wait.
      std::uint64_t epoch = 0;
      {
        std::lock_guard lock(mu);
        index = log.size();
        log.push_back(rec);
        epoch = hang_epoch;
        auto& queue = scripts[rec.route];
        if (!queue.empty()) {
          scripted = std::move(queue.front());
          queue.pop_front();
        }
      }
      cv.notify_all();

      Reply reply;
      if (scripted) {
        if (scripted->kind == Answer::Kind::Drip) {
          drip(stream, req.version(), scripted->body, scripted->delay, !scripted->unsized, epoch);
          return;
        }
        if (scripted->until_released) {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return stopping || hang_epoch != epoch; });
          if (stopping) return;
        }
        if (scripted->delay.count() > 0 && !pause(scripted->delay)) return;
        if (scripted->kind == Answer::Kind::Drop) return;
        if (scripted->kind == Answer::Kind::Hang) {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return stopping || hang_epoch != epoch; });
          return;
        }
        if (scripted->kind == Answer::Kind::Respond) {
          reply.status = scripted->status;
          reply.body = scripted->body;
          reply.content_type.clear();
          reply.headers = scripted->headers;
        } else {
          reply = handle(rec, query);
        }
      } else {
        reply = handle(rec, query);
      }
      {
        std::lock_guard lock(mu);
        log[index].status = reply.status;
      }

      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
      if (!reply.content_type.empty()) res.set(bhttp::field::content_type, reply.content_type);
      for (const auto& [n, v] : reply.headers) res.set(n, v);
      res.body() = std::move(reply.body);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      bhttp::write(stream, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  static Route route_of(std::string_view method, const std::vector<std::string>& s, bool storage) {
    if (storage) return method == "PUT" && s.size() == 3 ? Route::StorageUpload : Route::Unknown;
    const auto n = s.size();
    if (n == 1 && s[0] == "token" && method == "POST") return Route::Token;
    if (n == 1 && s[0] == "revoke" && method == "POST") return Route::Revoke;
    if (n == 1 && s[0] == "settings" && method == "GET") return Route::GetSettings;
    if (n == 1 && s[0] == "settings" && method == "PUT") return Route::PutSettings;
    if (n == 1 && s[0] == "meetings" && method == "POST") return Route::CreateMeeting;
    if (n == 2 && s[0] == "meetings" && s[1] == "recent" && method == "GET") return Route::Recent;
    if (n == 2 && s[0] == "meetings" && method == "PATCH") return Route::SetPrivate;
    if (n == 3 && s[0] == "meetings" && s[2] == "finish" && method == "POST") return Route::Finish;
    if (n == 3 && s[0] == "meetings" && s[2] == "discard" && method == "POST") return Route::Discard;
    if (n == 3 && s[0] == "meetings" && s[2] == "transcripts" && method == "DELETE") return Route::WithdrawTranscripts;
    if (n == 4 && s[0] == "meetings" && s[2] == "pieces" && s[3] == "upload-url" && method == "POST")
      return Route::PieceUploadUrl;
    if (n == 4 && s[0] == "meetings" && s[2] == "pieces" && s[3] == "confirm" && method == "POST")
      return Route::PieceConfirm;
    if (n == 4 && s[0] == "meetings" && s[2] == "transcripts" && method == "PUT") return Route::PutTranscript;
    return Route::Unknown;
  }

  // ---- the service's own behaviour ----

  types::TokenResponse issue(const Account& account) {
    types::TokenResponse t;
    ++counter;
    t.access_token = fmt::format("at-{}-{}", counter, random_text(8));
    t.refresh_token = fmt::format("rt-{}-{}", counter, random_text(8));
    t.expires_in = options.token_lifetime_secs;
    t.device_id = "device-1";
    t.user = account.user;
    t.workspace = account.workspace;
    access_tokens[t.access_token] = account;
    refresh_tokens[t.refresh_token] = account;
    return t;
  }

  template <class R>
  std::optional<R> read_body(const Recorded& rec, Reply& reply) {
    const auto ct = rec.header("content-type");
    if (!ct || *ct != "application/json") {
      reply = error_reply(400, "invalid", "the body must be application/json");
      return std::nullopt;
    }
    auto r = types::read<R>(rec.body);
    if (!r) {
      reply = error_reply(400, "invalid", "the body could not be read: " + r.error().text);
      return std::nullopt;
    }
    return std::move(*r);
  }

  // Signs the default account in at once and sends the browser back to the loopback address.
  Reply link_page(std::string_view query) {
    const auto q = parse_query(query);
    const auto get = [&](const char* key) { return q.contains(key) ? q.at(key) : std::string(); };
    LinkGrant grant{get("state"), get("code_challenge"), get("redirect_uri")};
    if (grant.state.empty() || grant.code_challenge.size() != 43 || get("code_challenge_method") != "S256" ||
        !grant.redirect_uri.starts_with("http://127.0.0.1:") || get("device_name").empty() ||
        get("platform") != "mac") {
      return Reply{400, "<p>bad link</p>", "text/html", {}};
    }
    std::string code;
    {
      std::lock_guard lock(mu);
      code = fmt::format("code-{}-{}", ++counter, random_text(8));
      grants[code] = grant;
    }
    const std::string location =
        fmt::format("{}?code={}&state={}", grant.redirect_uri, pct_encode_segment(code), pct_encode_segment(grant.state));
    return Reply{302, "", "", {{"Location", location}}};
  }

  Reply handle(const Recorded& rec, std::string_view query) {
    if (rec.route == Route::StorageUpload) return storage_upload(rec, query);
    if (rec.route == Route::UpdateFeed) return feed_file(rec);
    if (rec.route == Route::Unknown) return error_reply(404, "not_found", "no such route");
    if (rec.route == Route::Health) return json_reply(200, Value{{"ok", true}, {"release", "fake"}});
    if (rec.route == Route::LinkPage) return link_page(query);

    std::lock_guard lock(mu);
    if (!device_time_ok(rec.header("x-device-time"))) {
      return error_reply(400, "invalid", "x-device-time is missing or not RFC 3339 with milliseconds");
    }
    Reply reply;
    const auto now = base::time::now_utc();
    if (rec.route == Route::Token) {
      if (rec.has_header("authorization")) return error_reply(400, "invalid", "the token route takes no bearer");
      auto parsed = base::json::parse(rec.body);
      const auto grant = parsed ? types::grant_type_of(*parsed) : std::nullopt;
      if (grant == "authorization_code") {
        auto body = read_body<types::TokenCodeRequest>(rec, reply);
        if (!body) return reply;
        if (body->code.empty()) return error_reply(400, "invalid_grant", "the code is not valid");
        if (const auto g = grants.find(body->code); g != grants.end()) {
          const LinkGrant grant = g->second;
          grants.erase(g);
          const auto digest = base::crypto::sha256(body->code_verifier);
          if (base::crypto::base64url(digest) != grant.code_challenge) {
            return error_reply(400, "invalid_grant", "the code verifier does not match the challenge");
          }
          if (body->redirect_uri != grant.redirect_uri) {
            return error_reply(400, "invalid_grant", "the redirect address differs from the link's");
          }
        }
        return json_reply(200, issue(default_account).to_json());
      }
      if (grant == "refresh_token") {
        auto body = read_body<types::TokenRefreshRequest>(rec, reply);
        if (!body) return reply;
        const auto it = refresh_tokens.find(body->refresh_token);
        if (it == refresh_tokens.end()) return error_reply(400, "invalid_grant", "the refresh token is not valid");
        const Account account = it->second;
        refresh_tokens.erase(it);
        return json_reply(200, issue(account).to_json());
      }
      return error_reply(400, "invalid", "unknown grant_type");
    }

    // Every other route needs a bearer token the service issued.
    const auto auth = rec.header("authorization");
    if (!auth || !auth->starts_with("Bearer ")) return error_reply(401, "unauthenticated", "no bearer token");
    const std::string token = auth->substr(7);
    if (expired_tokens.contains(token)) return error_reply(401, "token_expired", "the access token expired");
    if (!access_tokens.contains(token)) return error_reply(401, "unauthenticated", "unknown bearer token");
    if (!rec.body.empty() && !rec.has_header("content-type")) {
      return error_reply(400, "invalid", "a body needs a content type");
    }

    const auto& s = rec.segments;
    switch (rec.route) {
      case Route::Revoke:
        access_tokens.erase(token);
        return empty_reply();
      case Route::GetSettings: {
        settings.server_time = now;
        return json_reply(200, settings.to_json());
      }
      case Route::PutSettings: {
        auto patch = read_body<types::SettingsPatch>(rec, reply);
        if (!patch) return reply;
        if (patch->record_mode) settings.record_mode = *patch->record_mode;
        if (patch->extra_apps) settings.extra_apps = *patch->extra_apps;
        if (patch->paused_until) settings.paused_until = *patch->paused_until;
        if (patch->language) settings.language = *patch->language;
        settings.server_time = now;
        return json_reply(200, settings.to_json());
      }
      case Route::CreateMeeting: {
        auto body = read_body<types::CreateMeetingRequest>(rec, reply);
        if (!body) return reply;
        std::string id;
        if (auto it = meeting_by_client_id.find(body->client_meeting_id); it != meeting_by_client_id.end()) {
          id = it->second;
        } else {
          id = fmt::format("m-{}", ++counter);
          meeting_by_client_id[body->client_meeting_id] = id;
          MeetingState m;
          m.id = id;
          m.create = *body;
          m.is_private = body->is_private;
          meetings[id] = std::move(m);
        }
        types::CreateMeetingResponse answer{id, types::MeetingStatus::Recording, 600, 8u << 20, 0, now};
        return json_reply(201, answer.to_json());
      }
      case Route::Recent: {
        const auto q = parse_query(query);
        const auto it = q.find("limit");
        unsigned limit = 0;
        if (it == q.end() || it->second.empty() || it->second.size() > 3 ||
            it->second.find_first_not_of("0123456789") != std::string::npos ||
            (limit = static_cast<unsigned>(std::stoul(it->second))) > 255) {
          return error_reply(400, "invalid", "limit must be 0 to 255");
        }
        types::RecentResponse answer;
        for (std::size_t i = 0; i < recent.size() && i < limit; ++i) answer.items.push_back(recent[i]);
        answer.server_time = now;
        return json_reply(200, answer.to_json());
      }
      default: break;
    }

    // Routes on one meeting.
    const auto mit = meetings.find(s[1]);
    if (mit == meetings.end()) return error_reply(404, "not_found", "no such meeting");
    MeetingState& m = mit->second;
    switch (rec.route) {
      case Route::PieceUploadUrl: {
        auto body = read_body<types::PieceUrlRequest>(rec, reply);
        if (!body) return reply;
        // A finished meeting still takes the pieces its finish record counts; only a discard closes it.
        if (m.discarded) return error_reply(409, "meeting_closed", "the meeting is closed");
        const auto key = std::make_pair(body->track, body->n);
        if (m.confirmed.contains(key)) return error_reply(409, "piece_confirmed", "the piece is confirmed");
        m.announced[key] = *body;
        const std::string storage_key = fmt::format("{}/{}/{}", m.id, pieces::track_str(body->track), body->n);
        const std::string sig = random_text(16);
        link_sigs[storage_key] = sig;
        types::PieceLink link;
        link.url = fmt::format("{}/storage/{}/{}/{}?sig={}", origin(), pct_encode_segment(m.id),
                               pieces::track_str(body->track), body->n, sig);
        link.headers["content-length"] = std::to_string(body->bytes);
        link.headers["x-amz-checksum-sha256"] = body->sha256;
        link.key = storage_key;
        link.expires_at = now + options.link_lifetime;
        link.server_time = now;
        return json_reply(200, link.to_json());
      }
      case Route::PieceConfirm: {
        auto body = read_body<types::PieceRef>(rec, reply);
        if (!body) return reply;
        if (m.discarded) return error_reply(409, "meeting_closed", "the meeting is closed");
        const auto key = std::make_pair(body->track, body->n);
        if (!m.stored.contains(key)) return error_reply(409, "object_missing", "the piece was not uploaded");
        m.confirmed[key] = true;
        types::ConfirmResponse answer;
        answer.confirmed = true;
        for (const auto& [k, v] : m.stored) (k.first == pieces::Track::Mic ? answer.received.mic : answer.received.call).push_back(k.second);
        answer.server_time = now;
        return json_reply(200, answer.to_json());
      }
      case Route::Finish: {
        auto body = read_body<types::FinishRequest>(rec, reply);
        if (!body) return reply;
        if (m.discarded) return error_reply(409, "meeting_closed", "the meeting is closed");
        m.finish = *body;
        types::FinishResponse answer;
        answer.status = types::MeetingStatus::Processing;
        for (std::uint32_t n = 0; n < body->pieces.mic; ++n)
          if (!m.stored.contains({pieces::Track::Mic, n})) answer.missing.mic.push_back(n);
        for (std::uint32_t n = 0; n < body->pieces.call; ++n)
          if (!m.stored.contains({pieces::Track::Call, n})) answer.missing.call.push_back(n);
        answer.server_time = now;
        return json_reply(200, answer.to_json());
      }
      case Route::SetPrivate: {
        auto body = read_body<types::PrivateBody>(rec, reply);
        if (!body) return reply;
        m.is_private = body->is_private;
        return empty_reply();
      }
      case Route::Discard:
        m.discarded = true;
        return empty_reply();
      case Route::PutTranscript: {
        auto body = read_body<types::DeviceTranscriptRequest>(rec, reply);
        if (!body) return reply;
        const auto track = pieces::track_from_str(s[3]);
        if (!track || *track != body->track) return error_reply(400, "invalid", "the track does not match the path");
        m.transcripts[*track] = *body;
        types::DeviceTranscriptAnswer answer{types::DeviceTranscriptStatus::Accepted, std::nullopt, now};
        return json_reply(200, answer.to_json());
      }
      case Route::WithdrawTranscripts:
        m.transcripts.clear();
        m.transcripts_withdrawn = true;
        return empty_reply();
      default: return error_reply(404, "not_found", "no such route");
    }
  }

  Reply feed_file(const Recorded& rec) {
    std::lock_guard lock(mu);
    const std::string name = rec.segments.size() == 1 ? rec.segments[0] : std::string();
    const auto it = published.find(name);
    if (it == published.end()) return Reply{404, "not found", "text/plain", {}};
    return Reply{200, it->second, "application/octet-stream", {}};
  }

  Reply storage_upload(const Recorded& rec, std::string_view query) {
    std::lock_guard lock(mu);
    const auto& s = rec.segments;
    const auto mit = meetings.find(s[0]);
    const auto track = pieces::track_from_str(s[1]);
    if (mit == meetings.end() || !track) return storage_reply(404, "NoSuchBucket");
    std::uint32_t n = 0;
    try {
      n = static_cast<std::uint32_t>(std::stoul(s[2]));
    } catch (...) {
      return storage_reply(404, "NoSuchKey");
    }
    const std::string key = fmt::format("{}/{}/{}", s[0], s[1], n);
    const auto q = parse_query(query);
    const auto sig = link_sigs.find(key);
    const auto given = q.find("sig");
    if (sig == link_sigs.end() || given == q.end() || given->second != sig->second) {
      return storage_reply(403, "SignatureDoesNotMatch");
    }
    if (rec.has_header("authorization")) return storage_reply(400, "InvalidArgument");
    MeetingState& m = mit->second;
    const auto& announced = m.announced.at({*track, n});
    if (rec.body.size() > announced.bytes) return storage_reply(400, "EntityTooLarge");
    if (rec.body.size() < announced.bytes) return storage_reply(400, "IncompleteBody");
    const std::string digest = base::crypto::base64(base::crypto::sha256(rec.body));
    if (digest != announced.sha256) return storage_reply(400, "BadDigest");
    StoredPiece piece{rec.body.size(), digest, options.keep_piece_bytes ? rec.body : std::string()};
    m.stored[{*track, n}] = std::move(piece);
    return Reply{200, "", "", {}};
  }

  std::string origin() const { return fmt::format("{}://{}:{}", tls ? "https" : "http", options.host, port); }
};

FakeService::FakeService(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->start();
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() { impl_->stop(); }

std::uint16_t FakeService::port() const { return impl_->port; }
std::string FakeService::origin() const { return impl_->origin(); }
std::string FakeService::web_url() const { return origin() + "/"; }

std::map<std::string, LinkGrant> FakeService::link_grants() const {
  std::lock_guard lock(impl_->mu);
  return impl_->grants;
}

std::string FakeService::base_url() const { return origin() + std::string(kApiRoot); }

types::TokenResponse FakeService::issue_tokens(const Account& account) {
  std::lock_guard lock(impl_->mu);
  return impl_->issue(account);
}

void FakeService::expire_token(std::string_view access_token) {
  std::lock_guard lock(impl_->mu);
  impl_->access_tokens.erase(std::string(access_token));
  impl_->expired_tokens.insert(std::string(access_token));
}

void FakeService::set_default_account(Account account) {
  std::lock_guard lock(impl_->mu);
  impl_->default_account = std::move(account);
}

void FakeService::script(Route route, Answer answer, int times) {
  std::lock_guard lock(impl_->mu);
  for (int i = 0; i < times; ++i) impl_->scripts[route].push_back(answer);
}

void FakeService::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

void FakeService::release_hangs() {
  {
    std::lock_guard lock(impl_->mu);
    ++impl_->hang_epoch;
  }
  impl_->cv.notify_all();
}

std::vector<Recorded> FakeService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<Recorded> FakeService::requests(Route route) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Recorded> out;
  for (const auto& r : impl_->log) {
    if (r.route == route) out.push_back(r);
  }
  return out;
}

void FakeService::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

bool FakeService::wait_for(Route route, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    if (route == Route::Unknown) return impl_->log.size() >= n;
    std::size_t c = 0;
    for (const auto& r : impl_->log) c += r.route == route ? 1 : 0;
    return c >= n;
  });
}

void FakeService::set_settings(types::ServerSettings settings) {
  std::lock_guard lock(impl_->mu);
  impl_->settings = std::move(settings);
}

types::ServerSettings FakeService::settings() const {
  std::lock_guard lock(impl_->mu);
  return impl_->settings;
}

void FakeService::publish(std::string name, std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->published[std::move(name)] = std::move(bytes);
}

void FakeService::set_recent(std::vector<types::RecentItem> items) {
  std::lock_guard lock(impl_->mu);
  impl_->recent = std::move(items);
}

std::optional<MeetingState> FakeService::meeting(std::string_view meeting_id) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->meetings.find(std::string(meeting_id));
  if (it == impl_->meetings.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeService::meeting_ids() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [id, m] : impl_->meetings) out.push_back(id);
  return out;
}

std::size_t FakeService::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

types::ServerSettings sample_settings() {
  types::ServerSettings s;
  s.record_mode = types::RecordMode::Ask;
  s.language = types::Language::En;
  s.consent_line = {"This meeting is recorded.", "هذا الاجتماع مسجّل."};
  s.min_app_version = {"1.0.0", "1.0.0"};
  s.server_time = base::time::now_utc();
  return s;
}

}  // namespace movrel_desktop_lib::testing::fake_service
