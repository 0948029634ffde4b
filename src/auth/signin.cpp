#include <fmt/format.h>

#include "auth/link.hpp"
#include "auth/session.hpp"
#include "base/async.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::auth::session {

namespace {

constexpr std::string_view kSigninTarget = "movrel_desktop_lib::auth::session";

using Outcome = std::expected<Account, SignInError>;

struct Pkce {
  std::string state;
  std::string verifier;
  std::string challenge;
};

std::string random_text() { return base::crypto::base64url(base::crypto::random_bytes(32)); }

Pkce make_pkce() {
  Pkce p;
  p.state = random_text();
  p.verifier = random_text();
  const auto digest = base::crypto::sha256(p.verifier);
  p.challenge = base::crypto::base64url(digest);
  return p;
}

}  // namespace

// ---- the attempt guard ---------------------------------------------------------------------------

AttemptGuard AttemptGuard::begin(const std::shared_ptr<AuthSession>& session,
                                 base::oneshot::Sender<std::monostate> cancel) {
  std::optional<Attempt> replaced;  // its cancel sender goes away outside the lock
  std::uint64_t number = 0;
  {
    std::lock_guard lock(session->attempts_mu_);
    number = ++session->attempts_.last;
    replaced.swap(session->attempts_.current);
    session->attempts_.current.emplace(Attempt{std::nullopt, number, std::move(cancel)});
  }
  return AttemptGuard(session, number);
}

void AttemptGuard::opened(const url::Url& link) {
  const auto session = session_.lock();
  if (!session) return;
  std::lock_guard lock(session->attempts_mu_);
  auto& current = session->attempts_.current;
  if (current && current->number == number_) current->link = link;
}

AttemptGuard::AttemptGuard(AttemptGuard&& other) noexcept
    : session_(std::move(other.session_)), number_(std::exchange(other.number_, 0)) {}

AttemptGuard::~AttemptGuard() {
  const auto session = session_.lock();
  if (!session || number_ == 0) return;
  std::optional<Attempt> removed;
  std::lock_guard lock(session->attempts_mu_);
  auto& current = session->attempts_.current;
  if (current && current->number == number_) removed.swap(current);
}

// ---- the sign-in ---------------------------------------------------------------------------------

std::optional<std::string> AuthSession::keep_sign_in(const api::types::TokenResponse& answer) {
  std::lock_guard rotation(rotation_mu_);
  auto stored = store_->set(refresh_key(), answer.refresh_token);
  install(answer, stored.has_value());
  ended_by_server_.store(false);
  if (!stored) return stored.error();
  return std::nullopt;
}

base::rt::Task<Outcome> AuthSession::sign_in_checked(std::shared_ptr<AuthSession> self, url::Url web,
                                                     std::shared_ptr<reach::ServerCheck> check,
                                                     loopback::NoticeFn notice, OpenerFn open) {
  co_return co_await sign_in_with(std::move(self), std::move(web), std::move(check), std::move(notice),
                                  std::move(open));
}

base::rt::Task<Outcome> AuthSession::sign_in_with(std::shared_ptr<AuthSession> self, url::Url web,
                                                  std::shared_ptr<reach::ServerCheck> check,
                                                  loopback::NoticeFn notice, OpenerFn open) {
  auto channel = base::oneshot::channel<std::monostate>();
  base::oneshot::Receiver<std::monostate> cancelled = std::move(channel.second);
  std::optional<AttemptGuard> guard(AttemptGuard::begin(self, std::move(channel.first)));

  if (check) {
    auto reaching = check->reachable(web);
    auto cancelling = base::recv_async(cancelled);
    const auto first = co_await base::rt::race(std::move(reaching), std::move(cancelling));
    if (first.index() == 1) co_return std::unexpected(SignInError::cancelled());
    if (!std::get<0>(first)) co_return std::unexpected(SignInError::unreachable());
  }

  const Pkce pkce = make_pkce();
  auto listener = loopback::LoopbackListener::bind();
  if (!listener) co_return std::unexpected(SignInError::listener(listener.error().text));
  const std::string redirect = fmt::format("http://127.0.0.1:{}/callback", listener->port());
  const url::Url link = link::link_url(web, pkce.state, pkce.challenge, redirect, self->device_.name,
                                       self->device_.platform);
  guard->opened(link);
  if (open) open(link.href());
  if (notice) notice(SignInNotice::BrowserOpened);

  auto waiting = std::move(*listener).wait_with_notices(pkce.state, kCallbackWait, self->locale(), notice);
  auto cancelling = base::recv_async(cancelled);
  auto waited = co_await base::rt::race(std::move(waiting), std::move(cancelling));
  if (waited.index() == 1) co_return std::unexpected(SignInError::cancelled());
  auto code = std::move(std::get<0>(waited));
  if (!code) co_return std::unexpected(code.error());

  guard.reset();
  co_await end_current_sign_in(self);

  const api::types::TokenCodeRequest request{
      *code, pkce.verifier, redirect,
      api::types::DeviceInfo{self->device_.name, self->device_.platform, self->device_.os_version,
                             self->device_.app_version, self->install_id_}};
  auto exchange = [self, request] { return self->api_->token_code(request); };
  auto answer = co_await base::rt::run_blocking(std::move(exchange));
  if (!answer) co_return std::unexpected(SignInError::exchange_failed(answer.error()));

  auto keep = [self, &answer] { return self->keep_sign_in(*answer); };
  const auto refused = co_await base::rt::run_blocking(std::move(keep));
  if (refused) {
    base::log::error(kSigninTarget, "the keychain did not take the refresh token: {}", *refused);
    co_await end_current_sign_in(self);
    co_return std::unexpected(SignInError::failed("the system keychain did not take the sign-in"));
  }
  const Account account = Account::from_token(*answer);
  self->set_locale(account.locale);
  base::log::info(kSigninTarget, "signed in");
  co_return account;
}

}  // namespace movrel_desktop_lib::auth::session
