#pragma once
// The closed value lists of the device API, written as lower-case strings and read strictly:
// a string outside the list fails the whole record, with no fallback value.
//
// Header-only on purpose: records outside this module (transcript segments) carry these values
// without linking the HTTP client.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace movrel_desktop_lib::api::types {

// Every enumeration here is a plain enum whose values count from 0 in declaration order, with
// `EnumNames<E>::names` listing the wire string of each value at its position.
template <class E>
struct EnumNames;

#define MOVREL_API_ENUM(Name, ...)                                              \
  template <>                                                                   \
  struct EnumNames<Name> {                                                      \
    static constexpr std::string_view names_arr[] = {__VA_ARGS__};              \
    static constexpr std::span<const std::string_view> names{names_arr};       \
  };

enum class CallApp : std::uint8_t { Teams, Zoom, Webex, Meet, Slack, Other, InPerson, Unknown };
enum class AppSurface : std::uint8_t { Desktop, Browser };
enum class RecordTrigger : std::uint8_t { Auto, Asked, Manual, InPerson };
enum class RecordMode : std::uint8_t { Auto, Ask, Manual };
enum class Language : std::uint8_t { Ar, En };
enum class Platform : std::uint8_t { Mac, Windows };
enum class OsName : std::uint8_t { Macos, Windows };
enum class Role : std::uint8_t { Owner, Admin, Member };
enum class GapReason : std::uint8_t { Sleep, Crash, AppSwitch };
enum class DestinationType : std::uint8_t { Ams, Email, Webhook };
enum class DeliveryStatus : std::uint8_t { Pending, WaitingReview, Sending, Sent, Filed, Failed, Skipped };
enum class MeetingStatus : std::uint8_t { Recording, Uploading, Processing, Ready, NeedsReview, Failed };
enum class ProcessingStep : std::uint8_t { Received, Prepare, Transcribe, Speakers, Clean, Notes, Deliver };
enum class DeviceTranscriptStatus : std::uint8_t { Accepted, Ignored };
enum class DeviceTranscriptIgnored : std::uint8_t { Late, Merged, TurnedOff };

MOVREL_API_ENUM(CallApp, "teams", "zoom", "webex", "meet", "slack", "other", "in_person", "unknown")
MOVREL_API_ENUM(AppSurface, "desktop", "browser")
MOVREL_API_ENUM(RecordTrigger, "auto", "asked", "manual", "in_person")
MOVREL_API_ENUM(RecordMode, "auto", "ask", "manual")
MOVREL_API_ENUM(Language, "ar", "en")
MOVREL_API_ENUM(Platform, "mac", "windows")
MOVREL_API_ENUM(OsName, "macos", "windows")
MOVREL_API_ENUM(Role, "owner", "admin", "member")
MOVREL_API_ENUM(GapReason, "sleep", "crash", "app_switch")
MOVREL_API_ENUM(DestinationType, "ams", "email", "webhook")
MOVREL_API_ENUM(DeliveryStatus, "pending", "waiting_review", "sending", "sent", "filed", "failed", "skipped")
MOVREL_API_ENUM(MeetingStatus, "recording", "uploading", "processing", "ready", "needs_review", "failed")
MOVREL_API_ENUM(ProcessingStep, "received", "prepare", "transcribe", "speakers", "clean", "notes", "deliver")
MOVREL_API_ENUM(DeviceTranscriptStatus, "accepted", "ignored")
MOVREL_API_ENUM(DeviceTranscriptIgnored, "late", "merged", "turned_off")

#undef MOVREL_API_ENUM

template <class E>
constexpr std::string_view wire(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// The value whose wire string is exactly `text`, if any.
template <class E>
constexpr bool from_wire(std::string_view text, E& out) {
  const auto names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

template <class E>
base::json::Value enum_to_json(E value) {
  return base::json::Value(std::string(wire(value)));
}

// Reads a value: "unknown variant `x`, expected …" for a string outside the list, "expected value"
// for anything that is not a string.
template <class E>
E enum_from_json(const base::json::Value& v) {
  if (!v.is_string()) throw base::json::ReadError("expected value");
  const auto& s = v.get_ref<const std::string&>();
  E out{};
  if (from_wire(s, out)) return out;
  throw base::json::ReadError("unknown variant `" + s + "`, expected " +
                              base::json::expected_names(EnumNames<E>::names));
}

// Names under which a few values appear in log lines.
constexpr std::string_view log_name(Language l) { return l == Language::Ar ? "Ar" : "En"; }
constexpr std::string_view log_name(DeviceTranscriptIgnored r) {
  switch (r) {
    case DeviceTranscriptIgnored::Late: return "Late";
    case DeviceTranscriptIgnored::Merged: return "Merged";
    case DeviceTranscriptIgnored::TurnedOff: return "TurnedOff";
  }
  return "Late";
}

// The two single-value tags: a string that must be exactly the one text.
struct PutMethod {
  static constexpr std::string_view kText = "PUT";
  bool operator==(const PutMethod&) const = default;
};
struct DeviceEngineKindTag {
  static constexpr std::string_view kText = "device";
  bool operator==(const DeviceEngineKindTag&) const = default;
};

template <class Tag>
Tag tag_from_json(const base::json::Value& v) {
  if (!v.is_string()) base::json::wrong_type(v, "a string");
  const auto& s = v.get_ref<const std::string&>();
  if (s != Tag::kText) {
    throw base::json::ReadError("expected \"" + std::string(Tag::kText) + "\", got \"" + s + "\"");
  }
  return Tag{};
}

template <class Tag>
base::json::Value tag_to_json(Tag) {
  return base::json::Value(std::string(Tag::kText));
}

}  // namespace movrel_desktop_lib::api::types
