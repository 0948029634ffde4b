#pragma once
// The user's recent meetings on the service, read only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/types/common.hpp"

namespace movrel_desktop_lib::api::types {

struct RecentQueue {
  std::uint32_t ahead = 0;
  bool running = false;
  std::optional<std::uint32_t> eta_sec;

  static RecentQueue from_json(const Value& v);
  Value to_json() const;  // the fake service's answer
  bool operator==(const RecentQueue&) const = default;
};

struct SentTo {
  DestinationType type = DestinationType::Email;
  std::string name;
  DeliveryStatus status = DeliveryStatus::Pending;

  static SentTo from_json(const Value& v);
  Value to_json() const;
  bool operator==(const SentTo&) const = default;
};

struct RecentItem {
  std::string id;
  std::string title;
  DateTime started_at{};
  std::optional<std::uint32_t> duration_min;
  MeetingStatus status = MeetingStatus::Processing;
  std::optional<ProcessingStep> step;
  std::optional<RecentQueue> queue;
  std::string url;
  std::vector<SentTo> sent_to;

  static RecentItem from_json(const Value& v);
  Value to_json() const;
  bool operator==(const RecentItem&) const = default;
};

struct RecentResponse {
  std::vector<RecentItem> items;
  DateTime server_time{};

  static RecentResponse from_json(const Value& v);
  Value to_json() const;
  bool operator==(const RecentResponse&) const = default;
};

}  // namespace movrel_desktop_lib::api::types
