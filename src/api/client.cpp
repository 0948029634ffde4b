#include "api/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <system_error>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "url/url.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace movrel_desktop_lib::api::client {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::api::client";

using errors::ApiError;
using errors::ErrorCode;

std::string_view trim_ws(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The URL standard's path-segment percent-encode set: controls, space, non-ASCII and
// " # % / < > ? ` { }.
std::string encode_segment(std::string_view s) {
  constexpr std::string_view kSet = "\"#%/<>?`{}";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || kSet.find(ch) != std::string_view::npos) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string form_encode(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

template <class R>
Result<std::string> write_body(const R& record) {
  try {
    return types::write(record);
  } catch (const std::exception& e) {
    return std::unexpected(ApiError::make(0, ErrorCode::other("bad_request_body"), e.what()));
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The signed length: an unsigned decimal that fits 64 bits, with an optional leading "+".
std::optional<std::uint64_t> signed_length(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (lower(name) != "content-length") continue;
    std::string_view v = value;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// The whole file in one buffer sized from the file's length, so an 8 MiB piece is read without
// regrowing (and refaulting) the buffer.
std::expected<std::string, std::error_code> read_piece(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  std::string out;
  std::error_code error;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (out.capacity() - out.size() < 65536) out.reserve(out.capacity() * 2 + 65536);
    const std::size_t old = out.size();
    const std::size_t room = out.capacity() - old;
    ssize_t n = 0;
    out.resize_and_overwrite(old + room, [&](char* p, std::size_t) {
      n = ::read(fd, p + old, room);
      return old + static_cast<std::size_t>(n > 0 ? n : 0);
    });
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = std::error_code(errno, std::generic_category());
    if (n <= 0) break;
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  return out;
}

}  // namespace

errors::ApiError network_error(const http::TransportError& error) {
  return ApiError::make(0, ErrorCode::Kind::network, error.text);
}

errors::ApiError bad_answer(std::string_view decode_error) {
  return ApiError::make(200, ErrorCode::other("bad_answer"),
                        fmt::format("the server's answer could not be read: {}", decode_error));
}

void install_tls_provider() { http::global_init(); }

HttpDeviceApi::HttpDeviceApi(Private, std::string base, std::shared_ptr<TokenSource> tokens,
                             std::shared_ptr<clock::Clock> clock, Limits limits,
                             std::shared_ptr<const http::Client> http)
    : base_(std::move(base)),
      limits_(limits),
      http_(std::move(http)),
      tokens_(std::move(tokens)),
      clock_(std::move(clock)) {}

std::shared_ptr<HttpDeviceApi> HttpDeviceApi::make(std::string base, std::shared_ptr<TokenSource> tokens) {
  return with_timeouts(std::move(base), std::move(tokens), clock::system_clock(), std::chrono::seconds(30),
                       std::chrono::seconds(120));
}

std::shared_ptr<HttpDeviceApi> HttpDeviceApi::with_timeouts(std::string base, std::shared_ptr<TokenSource> tokens,
                                                            std::shared_ptr<clock::Clock> clock,
                                                            std::chrono::milliseconds json_limit,
                                                            std::chrono::milliseconds upload_limit) {
  Limits limits;
  limits.json = json_limit;
  limits.upload = upload_limit;
  return with_limits(std::move(base), std::move(tokens), std::move(clock), limits);
}

std::shared_ptr<HttpDeviceApi> HttpDeviceApi::with_limits(std::string base, std::shared_ptr<TokenSource> tokens,
                                                          std::shared_ptr<clock::Clock> clock, Limits limits) {
  install_tls_provider();
  http::Options options;
  options.connect_limit = limits.connect;
  auto http = std::make_shared<const http::Client>(options);
  return std::make_shared<HttpDeviceApi>(Private{}, std::move(base), std::move(tokens), std::move(clock), limits,
                                         std::move(http));
}

std::shared_ptr<HttpDeviceApi> HttpDeviceApi::with_app_version(std::string_view version) const {
  auto copy = std::make_shared<HttpDeviceApi>(*this);
  const std::string_view trimmed = trim_ws(version);
  if (http::valid_header_value(trimmed)) {
    copy->app_version_ = std::string(trimmed);
  } else {
    copy->app_version_.reset();
  }
  return copy;
}

std::shared_ptr<DeviceApi> HttpDeviceApi::scoped(std::string_view user_id) const {
  auto copy = std::make_shared<HttpDeviceApi>(*this);
  copy->scope_ = std::string(user_id);
  return copy;
}

std::string HttpDeviceApi::url(const std::vector<std::string_view>& segments) const {
  auto parsed = boost::urls::parse_uri_reference(base_);
  if (!parsed) return base_;
  const boost::urls::url_view u = *parsed;
  std::string path(u.encoded_path());
  if (!u.has_authority() && !path.starts_with("/")) return base_;  // no path to extend
  if (path.ends_with("/")) path.pop_back();  // the base's trailing empty segment
  for (const auto seg : segments) {
    path.push_back('/');
    path += encode_segment(seg);
  }
  std::string out;
  if (u.has_scheme()) out += std::string(u.scheme()) + ":";
  if (u.has_authority()) out += "//" + std::string(u.encoded_authority());
  out += path;
  if (u.has_query()) out += "?" + std::string(u.encoded_query());
  if (u.has_fragment()) out += "#" + std::string(u.encoded_fragment());
  return out;
}

Result<std::string> HttpDeviceApi::bearer() const {
  return scope_ ? tokens_->bearer_for(*scope_) : tokens_->bearer();
}

Result<std::string> HttpDeviceApi::attempt(std::string_view method, const std::string& address,
                                           std::optional<std::string_view> body,
                                           const std::optional<std::string>& token) const {
  http::Request request;
  request.method = std::string(method);
  request.url = address;
  request.limit = limits_.json;
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token, true});
  request.headers.push_back({"x-device-time", base::time::format_rfc3339_millis(clock_->wall()), true});
  if (app_version_) request.headers.push_back({"x-app-version", *app_version_, true});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json", false});
    request.body = body;
  }
  auto answer = http_->send(request);
  if (!answer) return std::unexpected(network_error(answer.error()));
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  return std::unexpected(ApiError::from_response(answer->status, answer->body));
}

Result<std::string> HttpDeviceApi::call(std::string_view method, const std::vector<std::string_view>& segments,
                                        const Query& query, std::optional<std::string_view> body,
                                        bool anonymous) const {
  std::string address = url(segments);
  if (!query.empty()) {
    std::string q;
    for (const auto& [name, value] : query) {
      if (!q.empty()) q.push_back('&');
      q += form_encode(name) + "=" + form_encode(value);
    }
    address += (address.find('?') == std::string::npos ? "?" : "&") + q;
  }

  std::optional<std::string> token;
  if (!anonymous) {
    auto t = bearer();
    if (!t) return std::unexpected(std::move(t.error()));
    token = std::move(*t);
  }

  auto result = attempt(method, address, body, token);
  if (!result && token && result.error().code == ErrorCode::Kind::token_expired) {
    if (auto refreshed = tokens_->refresh_after_expired(*token); !refreshed) {
      return std::unexpected(std::move(refreshed.error()));
    }
    auto again = bearer();
    if (!again) return std::unexpected(std::move(again.error()));
    result = attempt(method, address, body, *again);
  }
  if (!result) {
    base::log::debug(kTarget, "{} {} failed: {}", method, fmt::join(segments, "/"), result.error().text());
  }
  return result;
}

template <class R>
Result<R> HttpDeviceApi::json(std::string_view method, const std::vector<std::string_view>& segments,
                              std::optional<std::string_view> body, bool anonymous, const Query& query) const {
  auto bytes = call(method, segments, query, body, anonymous);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto record = types::read<R>(*bytes);
  if (!record) return std::unexpected(bad_answer(record.error().text));
  return std::move(*record);
}

Result<types::TokenResponse> HttpDeviceApi::token_code(const types::TokenCodeRequest& request) {
  auto body = write_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::TokenResponse>("POST", {"token"}, *body, true);
}

Result<types::TokenResponse> HttpDeviceApi::token_refresh(const types::TokenRefreshRequest& request) {
  auto body = write_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::TokenResponse>("POST", {"token"}, *body, true);
}

Result<void> HttpDeviceApi::revoke() {
  auto r = call("POST", {"revoke"}, {}, std::nullopt, false);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<types::ServerSettings> HttpDeviceApi::get_settings() {
  return json<types::ServerSettings>("GET", {"settings"}, std::nullopt, false);
}

Result<types::ServerSettings> HttpDeviceApi::put_settings(const types::SettingsPatch& patch) {
  auto body = write_body(patch);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::ServerSettings>("PUT", {"settings"}, *body, false);
}

Result<types::CreateMeetingResponse> HttpDeviceApi::create_meeting(const types::CreateMeetingRequest& request) {
  auto body = write_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::CreateMeetingResponse>("POST", {"meetings"}, *body, false);
}

Result<types::PieceLink> HttpDeviceApi::piece_upload_url(std::string_view meeting_id,
                                                         const types::PieceUrlRequest& request) {
  auto body = write_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::PieceLink>("POST", {"meetings", meeting_id, "pieces", "upload-url"}, *body, false);
}

Result<void> HttpDeviceApi::put_piece(const types::PieceLink& link, const std::filesystem::path& piece) {
  const auto parsed = url::parse(link.url);
  if (!parsed) {
    return std::unexpected(ApiError::make(0, ErrorCode::other("bad_link"),
                                          fmt::format("the upload link is not a URL: {}", parsed.error().message())));
  }
  // Only http and https: a link of another scheme must never reach a local file or another protocol.
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(ApiError::make(0, ErrorCode::other("bad_link"),
                                          "the upload link is not an http or https address"));
  }

  auto bytes = read_piece(piece);
  if (!bytes) {
    return std::unexpected(ApiError::make(
        0, ErrorCode::other("piece_unreadable"), fmt::format("the piece file could not be read: {}", bytes.error().message())));
  }

  const auto length = signed_length(link.headers);
  if (!length || *length != bytes->size()) {
    return std::unexpected(ApiError::make(0, ErrorCode::other("piece_size_mismatch"),
                                          "the piece file is not the size the upload link was signed for"));
  }

  // The link's headers, lower-cased; a later one of the same name replaces an earlier one. The
  // length goes out as libcurl writes it from the body, which the check above made equal.
  std::vector<http::Header> headers;
  for (const auto& [name, value] : link.headers) {
    if (!http::valid_header_name(name)) {
      return std::unexpected(ApiError::make(0, ErrorCode::other("bad_link"),
                                            "a header of the upload link is not valid: invalid HTTP header name"));
    }
    if (!http::valid_header_value(value)) {
      return std::unexpected(ApiError::make(0, ErrorCode::other("bad_link"),
                                            "a header of the upload link is not valid: failed to parse header value"));
    }
    std::string lname = lower(name);
    if (lname == "content-length") continue;
    auto same = std::find_if(headers.begin(), headers.end(), [&](const http::Header& h) { return h.name == lname; });
    if (same != headers.end()) {
      same->value = value;
    } else {
      headers.push_back({std::move(lname), value, false});
    }
  }

  http::Request request;
  request.method = "PUT";
  request.url = link.url;
  request.headers = std::move(headers);
  request.body = std::string_view(*bytes);
  request.limit = limits_.upload;
  auto answer = http_->send(request);
  if (!answer) {
    base::log::debug(kTarget, "piece upload failed: {}", answer.error().text);
    return std::unexpected(network_error(answer.error()));
  }
  if (answer->status >= 200 && answer->status <= 299) return {};
  auto error = ApiError::from_storage_response(answer->status, answer->body);
  base::log::debug(kTarget, "piece upload refused: {}", error.text());
  return std::unexpected(std::move(error));
}

Result<types::ConfirmResponse> HttpDeviceApi::piece_confirm(std::string_view meeting_id, const types::PieceRef& piece) {
  auto body = write_body(piece);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::ConfirmResponse>("POST", {"meetings", meeting_id, "pieces", "confirm"}, *body, false);
}

Result<types::FinishResponse> HttpDeviceApi::finish(std::string_view meeting_id, const types::FinishRequest& request) {
  auto body = write_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::FinishResponse>("POST", {"meetings", meeting_id, "finish"}, *body, false);
}

Result<void> HttpDeviceApi::set_private(std::string_view meeting_id, bool is_private) {
  if (!is_private) {
    return std::unexpected(
        ApiError::make(400, ErrorCode::Kind::invalid, "a device can only mark a meeting private"));
  }
  auto body = write_body(types::PrivateBody{true});
  if (!body) return std::unexpected(std::move(body.error()));
  auto r = call("PATCH", {"meetings", meeting_id}, {}, *body, false);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<void> HttpDeviceApi::discard(std::string_view meeting_id) {
  auto r = call("POST", {"meetings", meeting_id, "discard"}, {}, std::nullopt, false);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<types::RecentResponse> HttpDeviceApi::recent(std::uint8_t limit) {
  return json<types::RecentResponse>("GET", {"meetings", "recent"}, std::nullopt, false,
                                     Query{{"limit", std::to_string(limit)}});
}

Result<types::DeviceTranscriptAnswer> HttpDeviceApi::put_transcript(std::string_view meeting_id, pieces::Track track,
                                                                    const types::DeviceTranscriptRequest& request) {
  auto body = write_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  return json<types::DeviceTranscriptAnswer>(
      "PUT", {"meetings", meeting_id, "transcripts", pieces::track_str(track)}, *body, false);
}

Result<void> HttpDeviceApi::withdraw_transcripts(std::string_view meeting_id) {
  auto r = call("DELETE", {"meetings", meeting_id, "transcripts"}, {}, std::nullopt, false);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace movrel_desktop_lib::api::client
