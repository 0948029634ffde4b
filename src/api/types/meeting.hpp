#pragma once
// Records with which a meeting is created, its pieces announced and confirmed, and the meeting
// finished. Optional values are written as null (never left out), except "transcribeOnDevice".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/types/common.hpp"

#include "pieces/types.hpp"

namespace movrel_desktop_lib::api::types {

struct DeviceOs {
  OsName name = OsName::Macos;
  std::string version;

  static DeviceOs from_json(const Value& v);
  Value to_json() const;
  bool operator==(const DeviceOs&) const = default;
};

struct CreateMeetingRequest {
  std::string client_meeting_id;
  DateTime started_at{};
  RecordTrigger trigger = RecordTrigger::Auto;
  CallApp app = CallApp::Unknown;
  std::optional<AppSurface> app_surface;
  std::optional<std::string> window_title;
  std::vector<pieces::Track> tracks;
  bool is_private = false;  // "private"
  std::string app_version;
  DeviceOs os;

  static CreateMeetingRequest from_json(const Value& v);
  Value to_json() const;
  bool operator==(const CreateMeetingRequest&) const = default;
};

struct CreateMeetingResponse {
  std::string meeting_id;
  MeetingStatus status = MeetingStatus::Recording;
  std::uint32_t piece_seconds = 0;
  std::uint64_t max_piece_bytes = 0;
  std::int64_t clock_offset_ms = 0;
  DateTime server_time{};

  static CreateMeetingResponse from_json(const Value& v);
  Value to_json() const;  // the fake service's answer
  bool operator==(const CreateMeetingResponse&) const = default;
};

struct PieceUrlRequest {
  pieces::Track track = pieces::Track::Mic;
  std::uint32_t n = 0;
  std::uint64_t bytes = 0;
  std::string sha256;  // standard Base64 with padding
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;

  static PieceUrlRequest from_json(const Value& v);
  Value to_json() const;
  bool operator==(const PieceUrlRequest&) const = default;
};

struct PieceRef {
  pieces::Track track = pieces::Track::Mic;
  std::uint32_t n = 0;

  static PieceRef from_json(const Value& v);
  Value to_json() const;
  bool operator==(const PieceRef&) const = default;
};

struct PiecesPerTrack {
  std::vector<std::uint32_t> mic;
  std::vector<std::uint32_t> call;

  static PiecesPerTrack from_json(const Value& v);
  Value to_json() const;
  bool operator==(const PiecesPerTrack&) const = default;
};

struct ConfirmResponse {
  bool confirmed = false;
  PiecesPerTrack received;
  DateTime server_time{};

  static ConfirmResponse from_json(const Value& v);
  Value to_json() const;
  bool operator==(const ConfirmResponse&) const = default;
};

// The body of set_private: always {"private":true}.
struct PrivateBody {
  bool is_private = true;

  static PrivateBody from_json(const Value& v);
  Value to_json() const;
  bool operator==(const PrivateBody&) const = default;
};

struct PieceCounts {
  std::uint32_t mic = 0;
  std::uint32_t call = 0;

  static PieceCounts from_json(const Value& v);
  Value to_json() const;
  bool operator==(const PieceCounts&) const = default;
};

// Millisecond positions count from the meeting's start. Spans are kept as given, unchecked.
struct AppSwitch {
  std::uint64_t at_ms = 0;
  CallApp app = CallApp::Unknown;
  AppSurface surface = AppSurface::Desktop;

  static AppSwitch from_json(const Value& v);
  Value to_json() const;
  bool operator==(const AppSwitch&) const = default;
};

struct TimeSpan {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;

  static TimeSpan from_json(const Value& v);
  Value to_json() const;
  bool operator==(const TimeSpan&) const = default;
};

struct Gap {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  GapReason why = GapReason::Crash;

  static Gap from_json(const Value& v);
  Value to_json() const;
  bool operator==(const Gap&) const = default;
};

struct FinishMeta {
  CallApp app = CallApp::Unknown;
  std::optional<AppSurface> app_surface;
  std::vector<AppSwitch> app_switches;
  std::optional<std::string> window_title;
  DateTime started_at{};
  DateTime ended_at{};
  std::vector<TimeSpan> mute_timeline;
  std::vector<TimeSpan> pauses;
  std::vector<Gap> gaps;
  bool echo_cancelled = false;
  std::string input_device;
  std::string app_version;
  DeviceOs os;

  static FinishMeta from_json(const Value& v);
  Value to_json() const;
  bool operator==(const FinishMeta&) const = default;
};

struct FinishRequest {
  DateTime ended_at{};
  std::optional<bool> transcribe_on_device;  // the key is left out when none
  PieceCounts pieces;
  FinishMeta meta;

  static FinishRequest from_json(const Value& v);
  Value to_json() const;
  bool operator==(const FinishRequest&) const = default;
};

struct FinishResponse {
  MeetingStatus status = MeetingStatus::Processing;
  PiecesPerTrack missing;
  DateTime server_time{};

  static FinishResponse from_json(const Value& v);
  Value to_json() const;  // the fake service's answer
  bool operator==(const FinishResponse&) const = default;
};

}  // namespace movrel_desktop_lib::api::types
