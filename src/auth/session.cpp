#include "auth/session.hpp"

#include <limits>

#include "api/client.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::auth::session {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::auth::session";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string_view role_text(api::types::Role role) {
  switch (role) {
    case api::types::Role::Owner: return "owner";
    case api::types::Role::Admin: return "admin";
    case api::types::Role::Member: return "member";
  }
  return "member";
}

// The refusals of a refresh token that end the sign-in.
bool ends_sign_in(const api::errors::ApiError& e) {
  using K = api::errors::ErrorCode::Kind;
  return e.status == 401 && (e.code == K::unauthenticated || e.code == K::invalid_grant || e.code == K::device_revoked);
}

// The tokens of a sign-in being ended, for its revoke alone. The revoke may outlive its wait and
// the session may meanwhile hold the next sign-in, so it never reads the session: it uses the
// ended sign-in's access token, and when the service calls that expired, one refresh of the ended
// sign-in's own refresh token, kept here and never installed.
class EndedSignIn final : public api::TokenSource {
 public:
  EndedSignIn(std::optional<std::string> access, std::optional<std::string> refresh,
              std::shared_ptr<api::DeviceApi> api, std::string install_id)
      : access_(std::move(access)), refresh_(std::move(refresh)), api_(std::move(api)), install_id_(std::move(install_id)) {}

  api::Result<std::string> bearer() override {
    std::lock_guard lock(mu_);
    if (!access_ && !refresh_once()) return std::unexpected(not_signed_in());
    return *access_;
  }
  api::Result<std::string> bearer_for(std::string_view) override { return bearer(); }
  api::Result<void> refresh_after_expired(std::string_view expired) override {
    std::lock_guard lock(mu_);
    if (access_ && *access_ != expired) return {};
    if (!refresh_once()) return std::unexpected(not_signed_in());
    return {};
  }

 private:
  bool refresh_once() {
    if (refreshed_ || !refresh_) return false;
    refreshed_ = true;
    auto answer = api_->token_refresh(api::types::TokenRefreshRequest{*refresh_, install_id_});
    if (!answer) return false;
    access_ = answer->access_token;
    return true;
  }

  std::mutex mu_;
  std::optional<std::string> access_;
  std::optional<std::string> refresh_;
  bool refreshed_ = false;
  std::shared_ptr<api::DeviceApi> api_;  // for the refresh, which needs no bearer
  std::string install_id_;
};

}  // namespace

api::errors::ApiError not_signed_in() {
  return api::errors::ApiError::make(401, api::errors::ErrorCode::Kind::unauthenticated, "not signed in");
}

Account Account::from_token(const api::types::TokenResponse& answer) {
  Account a;
  a.user_id = answer.user.id;
  a.name = answer.user.name;
  a.email = answer.user.email;
  a.workspace_id = answer.workspace.id;
  a.workspace_name = answer.workspace.name;
  a.role = std::string(role_text(answer.workspace.role));
  a.device_id = answer.device_id;
  a.locale = answer.user.locale == api::types::Language::Ar ? locale::Locale::Ar : locale::Locale::En;
  return a;
}

// ---- building ------------------------------------------------------------------------------------

AuthSession::AuthSession(Private, std::string install_id, device::DeviceDescriptor device,
                         std::shared_ptr<keychain::SecretStore> store, std::shared_ptr<clock::Clock> clock)
    : install_id_(std::move(install_id)),
      device_(std::move(device)),
      store_(std::move(store)),
      clock_(std::move(clock)) {}

std::shared_ptr<AuthSession> AuthSession::build(const url::Url& api_base, std::string_view app_version,
                                                std::shared_ptr<keychain::SecretStore> store,
                                                std::shared_ptr<clock::Clock> clock, std::string install_id,
                                                device::DeviceDescriptor device) {
  auto session = std::make_shared<AuthSession>(Private{}, std::move(install_id), std::move(device), std::move(store),
                                               std::move(clock));
  auto tokens = std::make_shared<SessionTokens>(session);
  session->api_ = api::client::HttpDeviceApi::make(api_base.href(), std::move(tokens))->with_app_version(app_version);
  session->api_base_ = api_base.href();
  session->app_version_ = std::string(app_version);
  return session;
}

std::string AuthSession::refresh_key() const { return "refresh:" + install_id_; }

// ---- state ---------------------------------------------------------------------------------------

void AuthSession::install(const api::types::TokenResponse& answer, bool stored) {
  {
    std::lock_guard lock(live_mu_);
    live_.access_token = answer.access_token;
    live_.expires_at = saturating_add(clock_->mono_ms(), std::uint64_t{answer.expires_in} * 1000);
    live_.account = Account::from_token(answer);
  }
  std::lock_guard lock(refresh_mu_);
  refresh_ = stored ? std::nullopt : std::optional<std::string>(answer.refresh_token);
}

std::optional<std::string> AuthSession::fresh_access() const {
  const std::uint64_t soon = saturating_add(clock_->mono_ms(), kFreshMarginMs);
  std::lock_guard lock(live_mu_);
  if (live_.access_token && soon < live_.expires_at) return live_.access_token;
  return std::nullopt;
}

std::optional<std::string> AuthSession::current_access() const {
  std::lock_guard lock(live_mu_);
  return live_.access_token;
}

std::optional<std::string> AuthSession::refresh_token() const {
  {
    std::lock_guard lock(refresh_mu_);
    if (refresh_) return refresh_;
  }
  return store_->get(refresh_key());
}

std::optional<Account> AuthSession::account() const {
  std::lock_guard lock(live_mu_);
  return live_.account;
}

void AuthSession::clear(bool by_server) {
  {
    std::lock_guard lock(live_mu_);
    live_.access_token.reset();
    live_.account.reset();
  }
  {
    std::lock_guard lock(refresh_mu_);
    refresh_.reset();
  }
  store_->remove(refresh_key());
  ended_by_server_.exchange(by_server);
}

void AuthSession::set_locale(locale::Locale locale) {
  std::lock_guard lock(locale_mu_);
  locale_ = locale;
}

locale::Locale AuthSession::locale() const {
  std::lock_guard lock(locale_mu_);
  return locale_;
}

std::optional<url::Url> AuthSession::current_link() const {
  std::lock_guard lock(attempts_mu_);
  if (!attempts_.current) return std::nullopt;
  return attempts_.current->link;
}

void AuthSession::cancel_sign_in() {
  std::optional<Attempt> taken;
  {
    std::lock_guard lock(attempts_mu_);
    taken.swap(attempts_.current);
  }
  if (taken) (void)taken->cancel.send(std::monostate{});
}

// ---- tokens --------------------------------------------------------------------------------------

api::Result<void> AuthSession::rotate(std::optional<std::string> stale) {
  // The caller blocks until the rotation has ended, so it runs to its end on this thread.
  const auto self = weak_from_this().lock();
  if (!self) return std::unexpected(not_signed_in());
  return self->rotate_now(stale);
}

api::Result<void> AuthSession::rotate_now(const std::optional<std::string>& stale) {
  std::lock_guard rotation(rotation_mu_);
  if (stale) {
    const auto current = current_access();
    if (current && *current != *stale) return {};
  } else if (fresh_access()) {
    return {};
  }
  const auto refresh = refresh_token();
  if (!refresh) return std::unexpected(not_signed_in());
  auto answer = api_->token_refresh(api::types::TokenRefreshRequest{*refresh, install_id_});
  if (!answer) {
    if (ends_sign_in(answer.error())) {
      clear(true);
      base::log::warn(kTarget, "the server ended this sign-in ({})", answer.error().code.as_wire());
    }
    return std::unexpected(answer.error());
  }
  bool stored = true;
  if (auto kept = store_->set(refresh_key(), answer->refresh_token); !kept) {
    base::log::error(kTarget, "the keychain did not take the new refresh token: {}", kept.error());
    store_->remove(refresh_key());
    stored = false;
  }
  install(*answer, stored);
  return {};
}

api::Result<std::string> AuthSession::bearer() {
  if (auto fresh = fresh_access()) return *fresh;
  if (auto rotated = rotate(std::nullopt); !rotated) return std::unexpected(rotated.error());
  if (auto current = current_access()) return *current;
  return std::unexpected(not_signed_in());
}

api::Result<std::string> AuthSession::bearer_for(std::string_view user_id) {
  {
    std::lock_guard lock(live_mu_);
    if (!live_.account || live_.account->user_id != user_id) {
      return std::unexpected(api::errors::ApiError::other_account());
    }
  }
  if (auto token = bearer(); !token) return std::unexpected(token.error());
  std::lock_guard lock(live_mu_);
  if (live_.account && live_.account->user_id == user_id && live_.access_token) return *live_.access_token;
  return std::unexpected(api::errors::ApiError::other_account());
}

api::Result<void> AuthSession::refresh_after_expired(std::string_view expired_token) {
  return rotate(std::string(expired_token));
}

base::rt::Task<void> AuthSession::end_current_sign_in(std::shared_ptr<AuthSession> self) {
  // The ended sign-in's tokens, taken now: the revoke must never pick up the next sign-in's.
  auto ended = [self]() -> std::shared_ptr<EndedSignIn> {
    auto access = self->current_access();
    auto refresh = self->refresh_token();
    if (!access && !refresh) return nullptr;
    return std::make_shared<EndedSignIn>(std::move(access), std::move(refresh), self->api_, self->install_id_);
  };
  if (auto tokens = co_await base::rt::run_blocking(std::move(ended))) {
    auto revoke = [tokens, address = self->api_base_, version = self->app_version_] {
      (void)api::client::HttpDeviceApi::make(address, tokens)->with_app_version(version)->revoke();
    };
    auto revoking = base::rt::run_blocking(std::move(revoke));
    auto limit = base::rt::sleep_for(kRevokeLimit);
    co_await base::rt::race(std::move(revoking), std::move(limit));
  }
  auto clear = [self] {
    std::lock_guard rotation(self->rotation_mu_);
    self->clear(false);
  };
  co_await base::rt::run_blocking(std::move(clear));
}

base::rt::Task<api::Result<std::optional<Account>>> AuthSession::resume(std::shared_ptr<AuthSession> self) {
  auto job = [self]() -> api::Result<std::optional<Account>> {
    if (!self->refresh_token()) return std::optional<Account>();
    if (auto rotated = self->rotate(std::nullopt); !rotated) return std::unexpected(rotated.error());
    return self->account();
  };
  co_return co_await base::rt::run_blocking(std::move(job));
}

// ---- the token handle ----------------------------------------------------------------------------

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
