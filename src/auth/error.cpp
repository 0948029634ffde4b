#include "auth/error.hpp"

#include <fmt/format.h>

namespace movrel_desktop_lib::auth {

std::string_view notice_text(SignInNotice notice) {
  return notice == SignInNotice::BrowserOpened ? "browser_opened" : "wrong_state";
}

std::string_view SignInError::kind_text() const {
  switch (kind) {
    case Kind::Denied: return "denied";
    case Kind::TimedOut: return "timed_out";
    case Kind::Cancelled: return "cancelled";
    case Kind::ExchangeFailed:
      return api && api->code == api::errors::ErrorCode::Kind::network ? "finish_unreachable" : "failed";
    case Kind::Unreachable: return "unreachable";
    case Kind::Listener: return "listener";
    case Kind::Failed: return "failed";
  }
  return "failed";
}

std::string SignInError::message() const {
  switch (kind) {
    case Kind::Denied: return "the sign-in was denied";
    case Kind::TimedOut: return "the sign-in timed out";
    case Kind::Cancelled: return "the sign-in was cancelled";
    case Kind::ExchangeFailed: return fmt::format("the sign-in could not be finished: {}", api ? api->text() : "");
    case Kind::Unreachable: return "the server could not be reached";
    case Kind::Listener: return fmt::format("the sign-in listener failed: {}", text);
    case Kind::Failed: return fmt::format("the sign-in failed: {}", text);
  }
  return "the sign-in failed";
}

}  // namespace movrel_desktop_lib::auth
