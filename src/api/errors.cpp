#include "api/errors.hpp"

#include <array>
#include <ostream>
#include <utility>

#include <fmt/format.h>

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

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Replaces every invalid UTF-8 sequence by U+FFFD, so the storage code is read as text.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      ok = !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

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
  const auto parsed = base::json::Value::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_object()) {
    const auto err = parsed.find("error");
    if (err != parsed.end() && err->is_object()) {
      const auto code = err->find("code");
      if (code != err->end() && code->is_string()) {
        ApiError out;
        out.status = status;
        out.code = ErrorCode::from_wire(code->get_ref<const std::string&>());
        const auto msg = err->find("message");
        if (msg != err->end() && msg->is_string()) out.message = msg->get<std::string>();
        const auto details = err->find("details");
        if (details != err->end() && !details->is_null()) out.details = *details;
        return out;
      }
    }
  }
  return make(status, code_from_status(status), fmt::format("HTTP {}", status));
}

ApiError ApiError::from_storage_response(std::uint16_t status, std::string_view body) {
  const std::string text = utf8_lossy(body);
  const std::string message = fmt::format("storage answered HTTP {}", status);
  const auto open = text.find("<Code>");
  const auto close = open == std::string::npos ? std::string::npos : text.find("</Code>", open + 6);
  if (close == std::string::npos) return make(status, ErrorCode::other(fmt::format("http_{}", status)), message);
  const std::string_view code = trim(std::string_view(text).substr(open + 6, close - open - 6));
  if (code == "BadDigest" || code == "InvalidDigest" || code == "XAmzContentSHA256Mismatch" ||
      code == "XAmzContentChecksumMismatch") {
    return make(status, Kind::checksum_mismatch, message);
  }
  if (code == "EntityTooLarge") return make(status, Kind::too_large, message);
  return make(status, ErrorCode::other(std::string(code)), message);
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
