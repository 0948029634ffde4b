#include "auth/session.hpp"

namespace movrel_desktop_lib::auth::session {

api::errors::ApiError not_signed_in() {
  return api::errors::ApiError::make(401, api::errors::ErrorCode::Kind::unauthenticated, "not signed in");
}

api::Result<std::string> SessionTokens::bearer() {
  const auto session = session_.lock();
  if (!session) return std::unexpected(not_signed_in());
  return session->bearer();
}

api::Result<std::string> SessionTokens::bearer_for(std::string_view user_id) {
  const auto session = session_.lock();
  if (!session) return std::unexpected(not_signed_in());
  return session->bearer_for(user_id);
}

api::Result<void> SessionTokens::refresh_after_expired(std::string_view expired_token) {
  const auto session = session_.lock();
  if (!session) return std::unexpected(not_signed_in());
  return session->refresh_after_expired(expired_token);
}

}  // namespace movrel_desktop_lib::auth::session
