// The session's token handle refers to the session weakly and forwards to it.
#include <gtest/gtest.h>

#include "auth/session.hpp"

namespace movrel_desktop_lib::auth::session {
namespace {

using api::errors::ApiError;
using api::errors::ErrorCode;

class ScriptedSession final : public AuthSession {
 public:
  api::Result<std::string> bearer() override { return "tok"; }
  api::Result<std::string> bearer_for(std::string_view user_id) override {
    if (user_id != "u1") return std::unexpected(ApiError::other_account());
    return "tok-u1";
  }
  api::Result<void> refresh_after_expired(std::string_view expired) override {
    last_expired = expired;
    return std::unexpected(ApiError::make(401, ErrorCode::Kind::invalid_grant, "refresh refused"));
  }
  std::string last_expired;
};

TEST(SessionTokens, ForwardWhileTheSessionLivesAndAnswerNotSignedInAfter) {
  auto session = std::make_shared<ScriptedSession>();
  SessionTokens tokens(session);
  EXPECT_EQ(tokens.bearer().value(), "tok");
  EXPECT_EQ(tokens.bearer_for("u1").value(), "tok-u1");
  EXPECT_EQ(tokens.bearer_for("u2").error(), ApiError::other_account());
  EXPECT_EQ(tokens.refresh_after_expired("old").error().code, ErrorCode::Kind::invalid_grant);
  EXPECT_EQ(session->last_expired, "old");

  session.reset();
  const ApiError gone = ApiError::make(401, ErrorCode::Kind::unauthenticated, "not signed in");
  EXPECT_EQ(tokens.bearer().error(), gone);
  EXPECT_EQ(tokens.bearer_for("u1").error(), gone);
  EXPECT_EQ(tokens.refresh_after_expired("old").error(), gone);
}

}  // namespace
}  // namespace movrel_desktop_lib::auth::session
