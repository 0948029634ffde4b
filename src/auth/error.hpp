#pragma once
// How a browser sign-in ends when it brings no account, and what a running one tells the UI.
// The kind texts are what the sign-in page receives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/errors.hpp"

namespace movrel_desktop_lib::auth {

enum class SignInNotice : std::uint8_t { BrowserOpened, WrongState };

// "browser_opened", "wrong_state".
std::string_view notice_text(SignInNotice notice);

struct SignInError {
  enum class Kind : std::uint8_t { Denied, TimedOut, Cancelled, ExchangeFailed, Unreachable, Listener, Failed };

  Kind kind = Kind::Failed;
  std::optional<api::errors::ApiError> api;  // ExchangeFailed
  std::string text;                          // Listener, Failed

  static SignInError denied() { return {Kind::Denied, std::nullopt, {}}; }
  static SignInError timed_out() { return {Kind::TimedOut, std::nullopt, {}}; }
  static SignInError cancelled() { return {Kind::Cancelled, std::nullopt, {}}; }
  static SignInError unreachable() { return {Kind::Unreachable, std::nullopt, {}}; }
  static SignInError exchange_failed(api::errors::ApiError e) { return {Kind::ExchangeFailed, std::move(e), {}}; }
  static SignInError listener(std::string t) { return {Kind::Listener, std::nullopt, std::move(t)}; }
  static SignInError failed(std::string t) { return {Kind::Failed, std::nullopt, std::move(t)}; }

  // "denied", "timed_out", "cancelled", "finish_unreachable" (an exchange that met a network
  // failure) or "failed" (any other), "unreachable", "listener", "failed".
  std::string_view kind_text() const;
  // A line for logs; never holds a token or a code.
  std::string message() const;

  bool operator==(const SignInError&) const = default;
};

}  // namespace movrel_desktop_lib::auth
