#pragma once
// The device API of the service as the rest of the application sees it, and where its bearer
// tokens come from.
//
// Every operation is a blocking call (libcurl underneath) that ends with its answer or an
// `errors::ApiError`; tasks on the shared runtime run them through the blocking pool
// (`co_await base::rt::run_blocking(...)`), never on the runtime's own threads. Calls never retry
// on their own apart from the one resend after `token_expired`: retries, back-off and holds are
// the callers' business. Any number of calls may run at once on one handle.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "api/errors.hpp"
#include "api/types.hpp"
#include "pieces/types.hpp"

namespace movrel_desktop_lib::api {

template <class T>
using Result = std::expected<T, errors::ApiError>;

class DeviceApi {
 public:
  virtual ~DeviceApi() = default;

  virtual Result<types::TokenResponse> token_code(const types::TokenCodeRequest& request) = 0;
  virtual Result<types::TokenResponse> token_refresh(const types::TokenRefreshRequest& request) = 0;
  virtual Result<void> revoke() = 0;
  virtual Result<types::ServerSettings> get_settings() = 0;
  virtual Result<types::ServerSettings> put_settings(const types::SettingsPatch& patch) = 0;
  virtual Result<types::CreateMeetingResponse> create_meeting(const types::CreateMeetingRequest& request) = 0;
  virtual Result<types::PieceLink> piece_upload_url(std::string_view meeting_id,
                                                    const types::PieceUrlRequest& request) = 0;
  // Sends the piece file to the storage link; the link's address and headers only, no token.
  virtual Result<void> put_piece(const types::PieceLink& link, const std::filesystem::path& piece) = 0;
  virtual Result<types::ConfirmResponse> piece_confirm(std::string_view meeting_id, const types::PieceRef& piece) = 0;
  virtual Result<types::FinishResponse> finish(std::string_view meeting_id, const types::FinishRequest& request) = 0;
  // A device may only make a meeting private: false is refused without a request.
  virtual Result<void> set_private(std::string_view meeting_id, bool is_private) = 0;
  virtual Result<void> discard(std::string_view meeting_id) = 0;
  virtual Result<types::RecentResponse> recent(std::uint8_t limit) = 0;
  virtual Result<types::DeviceTranscriptAnswer> put_transcript(std::string_view meeting_id, pieces::Track track,
                                                               const types::DeviceTranscriptRequest& request) = 0;
  virtual Result<void> withdraw_transcripts(std::string_view meeting_id) = 0;
  // A copy bound to one account: while another account is signed in, its calls fail with the
  // other-account error and send nothing. Null means "go on with the handle you hold".
  virtual std::shared_ptr<DeviceApi> scoped(std::string_view user_id) const = 0;
};

// Implemented by the signed-in session's token handle. Blocking like the API calls; the session
// serialises refreshes, so concurrent callers with one expired token cause one refresh.
class TokenSource {
 public:
  virtual ~TokenSource() = default;

  virtual Result<std::string> bearer() = 0;
  // Fails with `ApiError::other_account()` when another account is signed in.
  virtual Result<std::string> bearer_for(std::string_view user_id) = 0;
  // After success, the next bearer()/bearer_for() gives a token the service has not called expired.
  virtual Result<void> refresh_after_expired(std::string_view expired_token) = 0;
};

}  // namespace movrel_desktop_lib::api
