#pragma once
// The one implementation of the device API: each operation is one HTTP request with a JSON body
// under the base address, with the bearer token, "x-device-time" and "x-app-version", and one
// resend after `token_expired`. Scoped copies share the HTTP client (and its connection cache),
// the limits, the token source and the clock.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/device_api.hpp"
#include "api/http.hpp"
#include "clock/clock.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::api::client {

using Query = std::vector<std::pair<std::string, std::string>>;

// 0, network, the transport error's text (already without the address).
errors::ApiError network_error(const http::TransportError& error);
// 200, "bad_answer", "the server's answer could not be read: {}".
errors::ApiError bad_answer(std::string_view decode_error);

// libcurl's and the TLS stack's process-wide set-up, once; later calls do nothing.
void install_tls_provider();

struct Limits {
  std::chrono::milliseconds json{30'000};
  std::chrono::milliseconds upload{120'000};
  std::chrono::milliseconds connect{10'000};
  // Answers longer than these end the call as a network error (far above any real answer).
  std::size_t json_answer_bytes = 32 * 1024 * 1024;
  std::size_t storage_answer_bytes = 1024 * 1024;
};

class HttpDeviceApi final : public DeviceApi {
 public:
  // The running application's client: the system clock and the limits above.
  static std::shared_ptr<HttpDeviceApi> make(std::string base, std::shared_ptr<TokenSource> tokens);
  static std::shared_ptr<HttpDeviceApi> with_timeouts(std::string base, std::shared_ptr<TokenSource> tokens,
                                                      std::shared_ptr<clock::Clock> clock,
                                                      std::chrono::milliseconds json_limit,
                                                      std::chrono::milliseconds upload_limit);
  static std::shared_ptr<HttpDeviceApi> with_limits(std::string base, std::shared_ptr<TokenSource> tokens,
                                                    std::shared_ptr<clock::Clock> clock, Limits limits);

  // This client with "x-app-version" set to the trimmed text, or with none when the text is not
  // a valid header value.
  std::shared_ptr<HttpDeviceApi> with_app_version(std::string_view version) const;

  const std::optional<std::string>& app_version() const { return app_version_; }
  const std::optional<std::string>& scope() const { return scope_; }
  const Limits& limits() const { return limits_; }

  // The request address: the base (without a trailing empty segment) and each segment
  // percent-encoded as one segment; empty when the base is not a valid URL or a segment is "."
  // or "..", which no address can carry as a segment of its own.
  std::string url(const std::vector<std::string_view>& segments) const;

  // One exchange with the token handling and the one resend; the answer's body bytes.
  Result<std::string> call(std::string_view method, const std::vector<std::string_view>& segments,
                           const Query& query, std::optional<std::string_view> body, bool anonymous) const;

  Result<types::TokenResponse> token_code(const types::TokenCodeRequest& request) override;
  Result<types::TokenResponse> token_refresh(const types::TokenRefreshRequest& request) override;
  Result<void> revoke() override;
  Result<types::ServerSettings> get_settings() override;
  Result<types::ServerSettings> put_settings(const types::SettingsPatch& patch) override;
  Result<types::CreateMeetingResponse> create_meeting(const types::CreateMeetingRequest& request) override;
  Result<types::PieceLink> piece_upload_url(std::string_view meeting_id,
                                            const types::PieceUrlRequest& request) override;
  Result<void> put_piece(const types::PieceLink& link, const std::filesystem::path& piece) override;
  Result<types::ConfirmResponse> piece_confirm(std::string_view meeting_id, const types::PieceRef& piece) override;
  Result<types::FinishResponse> finish(std::string_view meeting_id, const types::FinishRequest& request) override;
  Result<void> set_private(std::string_view meeting_id, bool is_private) override;
  Result<void> discard(std::string_view meeting_id) override;
  Result<types::RecentResponse> recent(std::uint8_t limit) override;
  Result<types::DeviceTranscriptAnswer> put_transcript(std::string_view meeting_id, pieces::Track track,
                                                       const types::DeviceTranscriptRequest& request) override;
  Result<void> withdraw_transcripts(std::string_view meeting_id) override;
  std::shared_ptr<DeviceApi> scoped(std::string_view user_id) const override;

 private:
  struct Private {};

 public:
  HttpDeviceApi(Private, std::string base, std::shared_ptr<TokenSource> tokens, std::shared_ptr<clock::Clock> clock,
                Limits limits, std::shared_ptr<const http::Client> http);

 private:
  Result<url::Url> address(const std::vector<std::string_view>& segments, const Query& query) const;
  Result<std::string> bearer() const;
  Result<std::string> attempt(std::string_view method, const std::string& address,
                              std::optional<std::string_view> body, const std::optional<std::string>& token) const;
  template <class R>
  Result<R> json(std::string_view method, const std::vector<std::string_view>& segments,
                 std::optional<std::string_view> body, bool anonymous, const Query& query = {}) const;

  std::expected<url::Url, url::UrlError> base_;
  std::optional<std::string> scope_;
  Limits limits_;
  std::optional<std::string> app_version_;
  std::shared_ptr<const http::Client> http_;
  std::shared_ptr<TokenSource> tokens_;
  std::shared_ptr<clock::Clock> clock_;
};

}  // namespace movrel_desktop_lib::api::client
