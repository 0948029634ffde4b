#include "api/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <utility>
#include <system_error>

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

// A piece file held open for its upload; its length is read once, from the open descriptor.
class PieceFile {
 public:
  static std::expected<PieceFile, std::error_code> open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    PieceFile f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    return f;
  }
  PieceFile(PieceFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  PieceFile& operator=(PieceFile&&) = delete;
  ~PieceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  explicit PieceFile(int fd) : fd_(fd) {}
  int fd_;
  std::uint64_t size_ = 0;
};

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
    : base_(url::parse(base)),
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

Result<url::Url> HttpDeviceApi::address(const std::vector<std::string_view>& segments, const Query& query) const {
  if (!base_ || !base_->has_segments()) {
    return std::unexpected(ApiError::make(0, ErrorCode::Kind::network, "the service address is not a valid URL"));
  }
  url::Url out = *base_;
  out.pop_empty_segment();
  for (const auto seg : segments) {
    // A meeting id of ".." would send the call to another route of the service.
    if (!out.push_segment(seg)) {
      return std::unexpected(ApiError::make(0, ErrorCode::other("bad_id"),
                                            fmt::format("the id \"{}\" cannot be part of a service address", seg)));
    }
  }
  for (const auto& [name, value] : query) out.append_query_pair(name, value);
  return out;
}

std::string HttpDeviceApi::url(const std::vector<std::string_view>& segments) const {
  const auto out = address(segments, {});
  return out ? out->href() : std::string();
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
  request.max_answer_bytes = limits_.json_answer_bytes;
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
  const auto where = address(segments, query);
  if (!where) return std::unexpected(where.error());
  const std::string& address = where->href();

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

  auto file = PieceFile::open(piece);
  if (!file) {
    return std::unexpected(ApiError::make(
        0, ErrorCode::other("piece_unreadable"), fmt::format("the piece file could not be read: {}", file.error().message())));
  }

  const auto length = signed_length(link.headers);
  if (!length || *length != file->size()) {
    return std::unexpected(ApiError::make(0, ErrorCode::other("piece_size_mismatch"),
                                          "the piece file is not the size the upload link was signed for"));
  }

  // The link's headers, lower-cased; a later one of the same name replaces an earlier one. The
  // length goes out as libcurl writes it from the file's length, which the check above made equal;
  // a file that changes length while it is sent ends the upload as a network error.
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
  request.url = parsed->href();
  request.headers = std::move(headers);
  request.file = http::Request::File{file->fd(), file->size()};
  request.limit = limits_.upload;
  request.max_answer_bytes = limits_.storage_answer_bytes;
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
