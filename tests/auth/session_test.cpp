// The signed-in session against the fake service: freshness, rotation and its one-at-a-time
// rule, which refusals sign out, the secret store's refusal, and the token handle.
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/testing_session_fixture.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::auth::session {
namespace {

using api::errors::ApiError;
using api::errors::ErrorCode;
using auth::testing::SessionRig;
using movrel_desktop_lib::testing::fake_service::Answer;
using movrel_desktop_lib::testing::fake_service::Route;
using Kind = ErrorCode::Kind;

TEST(SessionAccount, FromTheTokenAnswer) {
  api::types::TokenResponse t;
  t.device_id = "d1";
  t.user = {"u1", "a@b.c", "Ada", api::types::Language::Ar};
  t.workspace = {"w1", "Works", api::types::Role::Admin};
  EXPECT_EQ(Account::from_token(t), (Account{"u1", "Ada", "a@b.c", "w1", "Works", "admin", "d1", locale::Locale::Ar}));
}

TEST(SessionTokensFreshness, SixtySecondsOrLessLeftIsNotFresh) {
  SessionRig rig;
  const auto first = rig.sign_in(61);
  EXPECT_EQ(rig.session->fresh_access(), first.access_token);
  rig.clock->advance(1000);  // exactly 60,000 ms left
  EXPECT_EQ(rig.session->fresh_access(), std::nullopt);
  EXPECT_EQ(rig.session->current_access(), first.access_token);

  const auto bearer = rig.session->bearer();
  ASSERT_TRUE(bearer.has_value()) << bearer.error();
  EXPECT_NE(*bearer, first.access_token);
  EXPECT_EQ(rig.token_calls(), 1u);
  EXPECT_NE(rig.stored_refresh(), first.refresh_token);

  rig.sign_in(0);  // a lifetime of 0 is never fresh
  EXPECT_EQ(rig.session->fresh_access(), std::nullopt);
}

TEST(SessionRotation, ManyCallersOfAnExpiredTokenMakeOneRefresh) {
  SessionRig rig;
  rig.sign_in(0);
  constexpr int kCallers = 8;
  std::barrier start(kCallers);
  std::vector<std::string> tokens(kCallers);
  std::vector<std::jthread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      tokens[i] = rig.session->bearer().value_or("failed");
    });
  }
  callers.clear();
  EXPECT_EQ(rig.token_calls(), 1u);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
}

TEST(SessionRotation, AStaleTokenRefreshesOnlyWhileItIsCurrent) {
  SessionRig rig;
  const auto first = rig.sign_in();
  ASSERT_TRUE(rig.session->refresh_after_expired("some-older-token").has_value());
  EXPECT_EQ(rig.token_calls(), 0u);
  ASSERT_TRUE(rig.session->refresh_after_expired(first.access_token).has_value());
  EXPECT_EQ(rig.token_calls(), 1u);
  EXPECT_NE(rig.session->current_access(), first.access_token);
}

TEST(SessionRotation, WhichRefusalsSignOut) {
  struct Case {
    std::uint16_t status;
    std::string_view code;
    bool signs_out;
  };
  const Case cases[] = {
      {401, "unauthenticated", true}, {401, "invalid_grant", true}, {401, "device_revoked", true},
      {401, "token_expired", false},  {403, "invalid_grant", false}, {403, "device_revoked", false},
      {500, "internal", false},       {429, "rate_limited", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::string(c.code));
    SessionRig rig;
    base::log::Capture log;
    const auto first = rig.sign_in(0);
    rig.fake.script(Route::Token, Answer::error(c.status, c.code));
    const auto bearer = rig.session->bearer();
    ASSERT_FALSE(bearer.has_value());
    EXPECT_EQ(bearer.error().status, c.status);
    EXPECT_EQ(bearer.error().code.as_wire(), c.code);
    EXPECT_EQ(rig.session->account().has_value(), !c.signs_out);
    EXPECT_EQ(rig.session->ended_by_server(), c.signs_out);
    EXPECT_EQ(rig.stored_refresh().has_value(), !c.signs_out);
    EXPECT_EQ(log.has("the server ended this sign-in (" + std::string(c.code) + ")"), c.signs_out);
    if (!c.signs_out) {
      EXPECT_EQ(rig.session->current_access(), first.access_token);
    }
  }
}

TEST(SessionRotation, ANetworkFailureKeepsTheTokens) {
  SessionRig rig;
  const auto first = rig.sign_in(0);
  rig.fake.script(Route::Token, Answer::drop());
  const auto bearer = rig.session->bearer();
  ASSERT_FALSE(bearer.has_value());
  EXPECT_EQ(bearer.error().code, Kind::network);
  EXPECT_EQ(rig.session->current_access(), first.access_token);
  EXPECT_EQ(rig.stored_refresh(), first.refresh_token);
  EXPECT_TRUE(rig.session->bearer().has_value());
}

TEST(SessionRotation, AStoreThatRefusesTheNewTokenKeepsItInMemoryOnly) {
  SessionRig rig;
  base::log::Capture log;
  rig.sign_in(0);
  rig.secrets->fail_store("the keyring is locked");
  ASSERT_TRUE(rig.session->bearer().has_value());
  EXPECT_TRUE(log.has("the keychain did not take the new refresh token: the keyring is locked"));
  EXPECT_EQ(rig.stored_refresh(), std::nullopt);  // the outdated item is gone
  const auto in_memory = rig.session->refresh_token();
  ASSERT_TRUE(in_memory.has_value());
  // The next refresh uses the memory copy, and a store that works again takes the token.
  rig.secrets->fail_store(std::nullopt);
  rig.clock->advance(3'600'000);
  ASSERT_TRUE(rig.session->bearer().has_value());
  EXPECT_EQ(rig.token_calls(), 2u);
  EXPECT_TRUE(rig.stored_refresh().has_value());
  EXPECT_EQ(rig.session->refresh_token(), rig.stored_refresh());
}

TEST(SessionRotation, NothingStoredMeansNoServiceCall) {
  SessionRig rig;
  EXPECT_EQ(rig.session->rotate(std::nullopt).error(), not_signed_in());
  EXPECT_EQ(rig.session->bearer().error(), not_signed_in());
  base::rt::Runtime rt;
  const auto resumed = rt.block_on(AuthSession::resume(rig.session));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(*resumed, std::nullopt);
  EXPECT_EQ(rig.token_calls(), 0u);
}

TEST(SessionRotation, AStoreThatCannotBeReadCountsAsNothingStored) {
  SessionRig rig;
  base::log::Capture log;
  rig.sign_in(0);
  rig.secrets->fail_lookup("no secret service");
  EXPECT_EQ(rig.session->bearer().error(), not_signed_in());
  EXPECT_TRUE(log.has("the keychain could not be read: no secret service"));
}

TEST(SessionResume, RestoresTheStoredSignInWithOneRefresh) {
  SessionRig rig;
  const auto answer = rig.fake.issue_tokens();
  (void)rig.secrets->store(keychain::kService, "refresh:install-1", answer.refresh_token);
  base::rt::Runtime rt;
  const auto resumed = rt.block_on(AuthSession::resume(rig.session));
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  ASSERT_TRUE(resumed->has_value());
  EXPECT_EQ((*resumed)->user_id, answer.user.id);
  EXPECT_EQ(rig.token_calls(), 1u);

  // The service refused it: signed out, flag set.
  SessionRig other;
  (void)other.secrets->store(keychain::kService, "refresh:install-1", "unknown-token");
  other.fake.script(Route::Token, Answer::error(401, "invalid_grant"));
  const auto refused = rt.block_on(AuthSession::resume(other.session));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(other.session->ended_by_server());
  EXPECT_EQ(other.stored_refresh(), std::nullopt);
}

TEST(SessionBearerFor, OnlyTheSignedInUser) {
  SessionRig rig;
  EXPECT_EQ(rig.session->bearer_for("user-1").error(), ApiError::other_account());
  const auto answer = rig.sign_in();
  EXPECT_EQ(rig.session->bearer_for(answer.user.id), answer.access_token);
  EXPECT_EQ(rig.session->bearer_for("someone-else").error(), ApiError::other_account());
}

TEST(SessionEnd, RevokesAndClearsWithoutSettingTheFlag) {
  SessionRig rig;
  rig.sign_in();
  base::rt::Runtime rt;
  rt.block_on(AuthSession::end_current_sign_in(rig.session));
  EXPECT_EQ(rig.fake.requests(Route::Revoke).size(), 1u);
  EXPECT_EQ(rig.session->account(), std::nullopt);
  EXPECT_EQ(rig.session->current_access(), std::nullopt);
  EXPECT_EQ(rig.stored_refresh(), std::nullopt);
  EXPECT_FALSE(rig.session->ended_by_server());
  // Signed out already: nothing to revoke.
  rt.block_on(AuthSession::end_current_sign_in(rig.session));
  EXPECT_EQ(rig.fake.requests(Route::Revoke).size(), 1u);
}

TEST(SessionEnd, ARevokeOutlivingItsWaitNeverUsesTheNextSignIn) {
  SessionRig rig;
  const auto ended = rig.sign_in();
  // The service takes its time, then calls the ended sign-in's token expired.
  rig.fake.script(Route::Revoke, Answer::error(401, "token_expired").held());
  base::rt::Runtime rt;
  auto ending = rt.spawn(AuthSession::end_current_sign_in(rig.session));
  ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] { return rig.fake.requests(Route::Revoke).size() == 1u; }));
  const auto next = rig.sign_in();  // meanwhile the next sign-in is in place
  rig.fake.release_hangs();
  ASSERT_TRUE(ending.result.recv_for(std::chrono::seconds(30)));

  const auto revokes = rig.fake.requests(Route::Revoke);
  ASSERT_EQ(revokes.size(), 2u);  // the one resend, with the ended sign-in's refreshed token
  EXPECT_EQ(revokes[0].header("authorization"), "Bearer " + ended.access_token);
  EXPECT_NE(revokes[1].header("authorization"), "Bearer " + next.access_token);
  EXPECT_NE(revokes[1].header("authorization"), "Bearer " + ended.access_token);
  for (const auto& call : rig.fake.requests(Route::Token)) {
    EXPECT_EQ(call.body.find(next.refresh_token), std::string::npos) << "the next sign-in was refreshed";
  }
}

TEST(SessionAttempts, NothingToCancelAndNoLinkYet) {
  SessionRig rig;
  rig.session->cancel_sign_in();
  EXPECT_EQ(rig.session->current_link(), std::nullopt);
  auto [tx, rx] = base::oneshot::channel<std::monostate>();
  {
    auto guard = AttemptGuard::begin(rig.session, std::move(tx));
    EXPECT_EQ(guard.number(), 1u);
    EXPECT_EQ(rig.session->current_link(), std::nullopt);
    guard.opened(*url::parse("https://example.com/device/link?state=x"));
    EXPECT_EQ(rig.session->current_link()->href(), "https://example.com/device/link?state=x");
    // A newer attempt replaces this one; this guard's end leaves the newer one alone.
    auto [tx2, rx2] = base::oneshot::channel<std::monostate>();
    auto newer = AttemptGuard::begin(rig.session, std::move(tx2));
    EXPECT_EQ(rx.try_recv().error(), base::oneshot::Error::sender_dropped);
    guard.opened(*url::parse("https://example.com/old"));
    EXPECT_EQ(rig.session->current_link(), std::nullopt);
    {
      auto moved = std::move(guard);
    }
    newer.opened(*url::parse("https://example.com/new"));
    EXPECT_EQ(rig.session->current_link()->href(), "https://example.com/new");
    rig.session->cancel_sign_in();
    EXPECT_TRUE(rx2.try_recv().has_value());
    EXPECT_EQ(rig.session->current_link(), std::nullopt);
  }
}

TEST(SessionTokensHandle, ForwardsWhileTheSessionLivesAndAnswersNotSignedInAfter) {
  auto rig = std::make_unique<SessionRig>();
  const auto answer = rig->sign_in();
  SessionTokens tokens(rig->session);
  EXPECT_EQ(tokens.bearer(), answer.access_token);
  EXPECT_EQ(tokens.bearer_for(answer.user.id), answer.access_token);
  EXPECT_EQ(tokens.bearer_for("u2").error(), ApiError::other_account());
  rig->session.reset();
  EXPECT_EQ(tokens.bearer().error(), not_signed_in());
  EXPECT_EQ(tokens.bearer_for(answer.user.id).error(), not_signed_in());
  EXPECT_EQ(tokens.refresh_after_expired("old").error(), not_signed_in());
}

}  // namespace
}  // namespace movrel_desktop_lib::auth::session
