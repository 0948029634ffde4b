#pragma once
// The signed-in session as the device API client needs it, and the token handle the client holds.
//
// The session owns the API client and the client holds the token handle, so the handle refers
// to the session only weakly: a handle that outlives its session answers "not signed in".
#include <memory>
#include <string>
#include <string_view>

#include "api/device_api.hpp"

namespace movrel_desktop_lib::auth::session {

// The token operations of the signed-in session (the whole session comes with sign-in).
class AuthSession {
 public:
  virtual ~AuthSession() = default;
  // The current access token when it stays valid for at least 60 s more; otherwise refreshes first.
  virtual api::Result<std::string> bearer() = 0;
  // As bearer(), for the given account only; another account gives ApiError::other_account().
  virtual api::Result<std::string> bearer_for(std::string_view user_id) = 0;
  // Refreshes once for any number of callers that saw the same token expire.
  virtual api::Result<void> refresh_after_expired(std::string_view expired_token) = 0;
};

class SessionTokens final : public api::TokenSource {
 public:
  explicit SessionTokens(std::weak_ptr<AuthSession> session) : session_(std::move(session)) {}

  api::Result<std::string> bearer() override;
  api::Result<std::string> bearer_for(std::string_view user_id) override;
  api::Result<void> refresh_after_expired(std::string_view expired_token) override;

 private:
  std::weak_ptr<AuthSession> session_;
};

// 401, unauthenticated, "not signed in".
api::errors::ApiError not_signed_in();

}  // namespace movrel_desktop_lib::auth::session
