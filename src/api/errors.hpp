#pragma once
// The one error of every service call: the HTTP status, the service's error code, a message for
// logs and the service's optional details (from which callers read retryAfter and downloadUrl).
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace movrel_desktop_lib::api::errors {

class ErrorCode {
 public:
  enum class Kind : std::uint8_t {
    invalid,
    unauthenticated,
    token_expired,
    invalid_grant,
    device_revoked,
    not_permitted,
    workspace_inactive,
    not_found,
    conflict,
    piece_confirmed,
    meeting_closed,
    too_large,
    object_missing,
    checksum_mismatch,
    app_outdated,
    rate_limited,
    internal,
    unavailable,
    network,  // made on the device only: a service code "network" is Other("network")
    Other,
  };

  ErrorCode(Kind kind) : kind_(kind) {}  // NOLINT: codes read naturally as ErrorCode::Kind values
  static ErrorCode other(std::string text) { return ErrorCode(Kind::Other, std::move(text)); }

  // The service codes by their exact text; any other text (also "" and "network") is Other.
  static ErrorCode from_wire(std::string_view text);
  std::string_view as_wire() const;

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  bool is_other(std::string_view text) const { return kind_ == Kind::Other && text_ == text; }

  bool operator==(const ErrorCode& o) const { return kind_ == o.kind_ && text_ == o.text_; }
  bool operator==(Kind k) const { return kind_ == k; }

 private:
  ErrorCode(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;  // only for Other
};

// Prints the wire text (test failure messages and logs).
std::ostream& operator<<(std::ostream& out, const ErrorCode& code);

struct ApiError {
  std::uint16_t status = 0;  // 0: made on the device without an answer
  ErrorCode code = ErrorCode::Kind::internal;
  std::string message;
  std::optional<base::json::Value> details;

  // An answer of the device API with a status outside 200 to 299.
  static ApiError from_response(std::uint16_t status, std::string_view body);
  // An answer of the object storage to a piece upload with a status outside 200 to 299.
  static ApiError from_storage_response(std::uint16_t status, std::string_view body);
  // A token asked for an account that is not the signed-in one.
  static ApiError other_account();

  static ApiError make(std::uint16_t status, ErrorCode code, std::string message) {
    return ApiError{status, std::move(code), std::move(message), std::nullopt};
  }

  // "retryAfter" of the details in whole seconds, when the service sent one.
  std::optional<std::uint64_t> retry_after_secs() const;

  // "HTTP {status} {code}: {message}" for log lines.
  std::string text() const;

  bool operator==(const ApiError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ApiError& error);

}  // namespace movrel_desktop_lib::api::errors
