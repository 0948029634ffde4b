#pragma once
// Browser tabs that look like a meeting of Google Meet, Microsoft Teams, Zoom or Webex, each one
// piece of evidence for classification: its cleaned title, the meeting's name and identifier, and
// whether the page records (camera or microphone) or is its window's active tab.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "detect/apps.hpp"
#include "detect/rules.hpp"
#include "detect/rules/observation.hpp"

namespace movrel_desktop_lib::detect::rules {

struct Sighting {
  std::string title;
  std::optional<std::string> title_key;
  std::optional<std::string> meeting_key;
  std::optional<std::string> meeting_id;
  const apps::AppSpec* app = nullptr;  // a row of apps::APPS
  std::uint32_t window_number = 0;
  bool recording = false;
  bool active = false;

  MeetingRef identity() const { return MeetingRef{meeting_key, meeting_id}; }
  // The browser call this sighting makes, shown by the browser whose representative is `rep`.
  DetectedCall call(const ProcessObservation& rep) const;
};

struct BrowserSightings {
  // Recording tabs first, then active tabs, then the rest, each in collection order.
  std::vector<Sighting> all;
  // Indices into `all`: the recording sightings when there is one, else every sighting.
  std::vector<std::size_t> candidates;
  // The candidates that record or are active; the first is the one a new browser call is made from.
  std::vector<std::size_t> strong;
};

BrowserSightings browser_sightings(std::span<const TabStrip* const> strips);

}  // namespace movrel_desktop_lib::detect::rules
