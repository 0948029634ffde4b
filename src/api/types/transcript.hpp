#pragma once
// A track's transcript made on this computer, saved as a body file and sent later, and the
// service's answer to it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/types/common.hpp"
#include "api/types/device_kind.hpp"
#include "api/types/seg.hpp"

namespace movrel_desktop_lib::api::types {

struct DeviceEngineFacts {
  DeviceEngineKindTag kind;
  std::string provider;
  std::string model;
  DeviceKind device_kind = DeviceKind::MacMetal;

  static DeviceEngineFacts from_json(const Value& v);
  Value to_json() const;
  bool operator==(const DeviceEngineFacts&) const = default;
};

struct TranscriptPiece {
  std::uint32_t n = 0;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string sha256;

  static TranscriptPiece from_json(const Value& v);
  Value to_json() const;
  bool operator==(const TranscriptPiece&) const = default;
};

struct TranscriptAudio {
  std::uint64_t duration_ms = 0;
  std::vector<TranscriptPiece> pieces;  // ascending n

  static TranscriptAudio from_json(const Value& v);
  Value to_json() const;
  bool operator==(const TranscriptAudio&) const = default;
};

struct DeviceTranscriptRequest {
  std::uint8_t v = 1;
  pieces::Track track = pieces::Track::Mic;
  Language language = Language::En;
  DeviceEngineFacts engine;
  std::vector<Seg> segments;
  std::vector<std::uint64_t> flagged;  // positions in segments
  std::vector<std::array<double, 2>> loop_windows;  // [from, to] in seconds
  std::vector<Seg> recovered;
  TranscriptAudio audio;

  static DeviceTranscriptRequest from_json(const Value& v);
  Value to_json() const;
  bool operator==(const DeviceTranscriptRequest&) const = default;
};

struct DeviceTranscriptAnswer {
  DeviceTranscriptStatus status = DeviceTranscriptStatus::Accepted;
  std::optional<DeviceTranscriptIgnored> reason;
  DateTime server_time{};

  static DeviceTranscriptAnswer from_json(const Value& v);
  Value to_json() const;  // the fake service's answer
  bool operator==(const DeviceTranscriptAnswer&) const = default;
};

}  // namespace movrel_desktop_lib::api::types
