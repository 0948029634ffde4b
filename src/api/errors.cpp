#include "api/errors.hpp"

#include <array>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace movrel_desktop_lib::api::errors {

namespace {

using Kind = ErrorCode::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 18> kServiceCodes{{
    {Kind::invalid, "invalid"},
    {Kind::unauthenticated, "unauthenticated"},
    {Kind::token_expired, "token_expired"},
    {Kind::invalid_grant, "invalid_grant"},
    {Kind::device_revoked, "device_revoked"},
    {Kind::not_permitted, "not_permitted"},
    {Kind::workspace_inactive, "workspace_inactive"},
    {Kind::not_found, "not_found"},
    {Kind::conflict, "conflict"},
    {Kind::piece_confirmed, "piece_confirmed"},
    {Kind::meeting_closed, "meeting_closed"},
    {Kind::too_large, "too_large"},
    {Kind::object_missing, "object_missing"},
    {Kind::checksum_mismatch, "checksum_mismatch"},
    {Kind::app_outdated, "app_outdated"},
    {Kind::rate_limited, "rate_limited"},
    {Kind::internal, "internal"},
    {Kind::unavailable, "unavailable"},
}};

ErrorCode code_from_status(std::uint16_t status) {
  switch (status) {
    case 401: return Kind::unauthenticated;
    case 404: return Kind::not_found;
    case 429: return Kind::rate_limited;
    case 500: return Kind::internal;
    case 502:
    case 503:
    case 504: return Kind::unavailable;
    default: return ErrorCode::other(fmt::format("http_{}", status));
  }
}

// Service texts are kept to sizes a log line or an error can carry; a longer one is cut.
constexpr std::size_t kMaxCodeBytes = 256;
constexpr std::size_t kMaxMessageBytes = 2048;

}  // namespace

ErrorCode ErrorCode::from_wire(std::string_view text) {
  for (const auto& [kind, wire] : kServiceCodes) {
    if (wire == text) return kind;
  }
  return other(std::string(text));
}

std::string_view ErrorCode::as_wire() const {
  if (kind_ == Kind::Other) return text_;
  if (kind_ == Kind::network) return "network";
  for (const auto& [kind, wire] : kServiceCodes) {
    if (kind == kind_) return wire;
  }
  return text_;
}

ApiError ApiError::from_response(std::uint16_t status, std::string_view body) {
  // A lenient parse: an error body is read for its code only, whatever else it holds.
  auto parsed = base::json::parse_lenient(body);
  if (parsed && parsed->is_object()) {
    const auto err = parsed->find("error");
    if (err != parsed->end() && err->is_object()) {
      const auto code = err->find("code");
      if (code != err->end() && code->is_string()) {
        ApiError out;
        out.status = status;
        out.code = ErrorCode::from_wire(base::text::clip(code->get_ref<const std::string&>(), kMaxCodeBytes));
        const auto msg = err->find("message");
        if (msg != err->end() && msg->is_string()) {
          out.message = base::text::clip(msg->get_ref<const std::string&>(), kMaxMessageBytes);
        }
        const auto details = err->find("details");
        if (details != err->end() && !details->is_null()) out.details = std::move(*details);
        return out;
      }
    }
  }
  return make(status, code_from_status(status), fmt::format("HTTP {}", status));
}

ApiError ApiError::from_storage_response(std::uint16_t status, std::string_view body) {
  const std::string text = base::text::to_valid_utf8(body);
  const std::string message = fmt::format("storage answered HTTP {}", status);
  const auto open = text.find("<Code>");
  const auto close = open == std::string::npos ? std::string::npos : text.find("</Code>", open + 6);
  if (close == std::string::npos) return make(status, ErrorCode::other(fmt::format("http_{}", status)), message);
  const std::string_view code = base::text::trim(std::string_view(text).substr(open + 6, close - open - 6));
  if (code == "BadDigest" || code == "InvalidDigest" || code == "XAmzContentSHA256Mismatch" ||
      code == "XAmzContentChecksumMismatch") {
    return make(status, Kind::checksum_mismatch, message);
  }
  if (code == "EntityTooLarge") return make(status, Kind::too_large, message);
  return make(status, ErrorCode::other(base::text::clip(code, kMaxCodeBytes)), message);
}

ApiError ApiError::other_account() {
  return make(0, ErrorCode::other("other_account"), "another account is signed in");
}

std::optional<std::uint64_t> ApiError::retry_after_secs() const {
  if (!details || !details->is_object()) return std::nullopt;
  const auto it = details->find("retryAfter");
  if (it == details->end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return it->get<std::int64_t>() < 0 ? 0 : it->get<std::uint64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return d <= 0 ? 0 : static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::string ApiError::text() const {
  if (message.empty()) return fmt::format("HTTP {} {}", status, code.as_wire());
  return fmt::format("HTTP {} {}: {}", status, code.as_wire(), message);
}

std::ostream& operator<<(std::ostream& out, const ErrorCode& code) { return out << code.as_wire(); }
std::ostream& operator<<(std::ostream& out, const ApiError& error) { return out << error.text(); }

}  // namespace movrel_desktop_lib::api::errors
