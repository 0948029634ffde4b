#pragma once
// The one signed-in session of the process: the access token in memory with its expiry, the
// account, the refresh token in the secret store (a memory copy only when the store refused it),
// the running browser sign-in attempt, the callback page's language, and the process's only
// device-API client, which gets its bearer tokens back from the session through `SessionTokens`.
//
//   auto session = AuthSession::build(api_base, version, keychain::system_store(),
//                                     clock::system_clock(), install_id, device);
//   auto account = co_await AuthSession::sign_in_checked(session, web, check, notice, open);
//
// Rules a caller cannot guess:
// - One rotation lock serialises every token refresh, the installation of a browser sign-in and
//   the clearing of the session, so callers that find the access token expired together cause
//   one refresh; the others find the new token once they hold the lock.
// - A token with 60,000 ms or less left is not fresh.
// - Only a refresh answered 401 with "unauthenticated", "invalid_grant" or "device_revoked" signs
//   the session out (and sets the ended-by-server flag); every other failure keeps the tokens.
// - The blocking operations (token calls, store calls) run on the calling thread: tasks on the
//   runtime call them through the blocking pool, as the API client does.
// - No token, code or verifier ever reaches a log line or an error text.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/device_api.hpp"
#include "auth/device.hpp"
#include "auth/error.hpp"
#include "auth/keychain.hpp"
#include "auth/loopback.hpp"
#include "auth/reach.hpp"
#include "base/oneshot.hpp"
#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "locale/locale.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::auth::session {

struct Account {
  std::string user_id;
  std::string name;
  std::string email;
  std::string workspace_id;
  std::string workspace_name;
  std::string role;  // "owner", "admin" or "member"
  std::string device_id;
  locale::Locale locale;

  static Account from_token(const api::types::TokenResponse& answer);
  bool operator==(const Account&) const = default;
};

struct Live {
  std::optional<std::string> access_token;
  std::uint64_t expires_at = 0;  // clock mono_ms
  std::optional<Account> account;
};

struct Attempt {
  std::optional<url::Url> link;  // once the browser was asked to open it
  std::uint64_t number = 0;
  base::oneshot::Sender<std::monostate> cancel;
};

struct Attempts {
  std::optional<Attempt> current;
  std::uint64_t last = 0;
};

// Asks the system to open the address in the browser; what the browser does is not observed.
using OpenerFn = std::function<void(const std::string&)>;

class AuthSession;

// Held by a running sign-in attempt. Beginning one replaces (and so cancels) the attempt before
// it; a guard of a replaced attempt never touches its successor.
class AttemptGuard {
 public:
  static AttemptGuard begin(const std::shared_ptr<AuthSession>& session, base::oneshot::Sender<std::monostate> cancel);
  void opened(const url::Url& link);
  std::uint64_t number() const { return number_; }

  AttemptGuard(AttemptGuard&& other) noexcept;
  AttemptGuard& operator=(AttemptGuard&&) = delete;
  AttemptGuard(const AttemptGuard&) = delete;
  AttemptGuard& operator=(const AttemptGuard&) = delete;
  ~AttemptGuard();

 private:
  AttemptGuard(std::weak_ptr<AuthSession> session, std::uint64_t number)
      : session_(std::move(session)), number_(number) {}
  std::weak_ptr<AuthSession> session_;
  std::uint64_t number_ = 0;
};

class AuthSession final : public api::TokenSource, public std::enable_shared_from_this<AuthSession> {
  struct Private {};

 public:
  static constexpr std::uint64_t kFreshMarginMs = 60'000;
  static constexpr std::chrono::seconds kRevokeLimit{10};
  static constexpr std::chrono::seconds kCallbackWait{600};
  static constexpr std::chrono::seconds kReachLimit{6};

  // Signed out, attempt number 0, English, with its own token handle and API client.
  static std::shared_ptr<AuthSession> build(const url::Url& api_base, std::string_view app_version,
                                            std::shared_ptr<keychain::SecretStore> store,
                                            std::shared_ptr<clock::Clock> clock, std::string install_id,
                                            device::DeviceDescriptor device);

  AuthSession(Private, std::string install_id, device::DeviceDescriptor device,
              std::shared_ptr<keychain::SecretStore> store, std::shared_ptr<clock::Clock> clock);

  // Makes the answer the live session; `stored`: the store took its refresh token.
  void install(const api::types::TokenResponse& answer, bool stored);
  std::optional<std::string> fresh_access() const;
  std::optional<std::string> current_access() const;
  // The memory copy, else the store's item (not copied into memory).
  std::optional<std::string> refresh_token() const;
  std::optional<Account> account() const;
  // Signs out locally and deletes the stored refresh token. The caller holds the rotation lock.
  void clear(bool by_server);
  void set_locale(locale::Locale locale);
  locale::Locale locale() const;
  std::optional<url::Url> current_link() const;
  void cancel_sign_in();
  bool ended_by_server() const { return ended_by_server_.load(); }

  // New tokens unless another rotation already replaced `stale` (or, without it, the token is
  // still fresh). Blocking.
  api::Result<void> rotate(std::optional<std::string> stale);

  // Revokes the current sign-in on the service (at most 10 s, outcome ignored) and clears.
  static base::rt::Task<void> end_current_sign_in(std::shared_ptr<AuthSession> self);
  // The account of the stored sign-in after one refresh; none when nothing is stored.
  static base::rt::Task<api::Result<std::optional<Account>>> resume(std::shared_ptr<AuthSession> self);

  // The browser sign-in: reachability check (skipped without one), PKCE, the loopback listener,
  // the link in the browser, up to ten minutes for the callback, then the previous sign-in ends
  // and the code is exchanged.
  static base::rt::Task<std::expected<Account, SignInError>> sign_in_checked(
      std::shared_ptr<AuthSession> self, url::Url web, std::shared_ptr<reach::ServerCheck> check,
      loopback::NoticeFn notice, OpenerFn open);
  static base::rt::Task<std::expected<Account, SignInError>> sign_in_with(
      std::shared_ptr<AuthSession> self, url::Url web, std::shared_ptr<reach::ServerCheck> check,
      loopback::NoticeFn notice, OpenerFn open);

  api::Result<std::string> bearer() override;
  api::Result<std::string> bearer_for(std::string_view user_id) override;
  api::Result<void> refresh_after_expired(std::string_view expired_token) override;

  const std::shared_ptr<api::DeviceApi>& api() const { return api_; }
  const std::string& install_id() const { return install_id_; }
  const device::DeviceDescriptor& device() const { return device_; }
  // "refresh:{installId}", the store's key of the refresh token.
  std::string refresh_key() const;

 private:
  friend class AttemptGuard;
  api::Result<void> rotate_now(const std::optional<std::string>& stale);
  // Installs a browser sign-in's answer under the rotation lock; the store's refusal text, if any.
  std::optional<std::string> keep_sign_in(const api::types::TokenResponse& answer);

  const std::string install_id_;
  const device::DeviceDescriptor device_;
  std::shared_ptr<api::DeviceApi> api_;  // set once by build()
  // What build() made the client with, for the revoke's own client.
  std::string api_base_;
  std::string app_version_;
  const std::shared_ptr<keychain::SecretStore> store_;
  const std::shared_ptr<clock::Clock> clock_;

  mutable std::mutex locale_mu_;
  locale::Locale locale_;  // under locale_mu_
  mutable std::mutex live_mu_;
  Live live_;  // under live_mu_
  mutable std::mutex refresh_mu_;
  std::optional<std::string> refresh_;  // under refresh_mu_
  std::mutex rotation_mu_;
  mutable std::mutex attempts_mu_;
  Attempts attempts_;  // under attempts_mu_
  std::atomic<bool> ended_by_server_{false};
};

// The API client's token handle: refers to the session weakly, since the session owns the client.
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
