#pragma once
// The records by which call detection tells the rest of the system what runs: a detected call with
// its meeting identity, and an application seen using the microphone. Plain values, copied freely
// and compared field by field.
//
//   rules::MeetingRef a{.title_key = "weekly sync", .id = std::nullopt};
//   rules::MeetingRef b{.title_key = "weekly sync planning", .id = std::nullopt};
//   rules::same_meeting(a, b);  // true: b's key continues a's after a space
#include <cstdint>
#include <optional>
#include <string>

#include "api/types/enums.hpp"

namespace movrel_desktop_lib::detect::rules {

// A meeting's identity. Both fields absent names no particular meeting, which `same_meeting`
// takes as the same as anything.
struct MeetingRef {
  // The meeting's name as a title key (lower case, trimmed), when no identifier is known.
  std::optional<std::string> title_key;
  // A Meet code or a Teams meeting number, thread or "p" value.
  std::optional<std::string> id;

  // Exact equality, not `same_meeting`.
  bool operator==(const MeetingRef&) const = default;
};

// Whether two identities name the same meeting: equal ids when both have one; otherwise the same
// when either lacks a title key; otherwise equal keys, or the shorter key followed by a space in the
// longer. Exact on bytes: keys are already lower case and trimmed when made.
bool same_meeting(const MeetingRef& a, const MeetingRef& b);

// One call seen in one detection sample.
struct DetectedCall {
  // Key of the application showing the call; calls with the same key are of the same application.
  std::string app_key;
  // Name shown to the user.
  std::string app_label;
  // The window or cleaned tab title by which the call was recognised.
  std::optional<std::string> title;
  // The meeting name taken from `title`.
  std::optional<std::string> title_key;
  // Present on calls made from a browser tab (possibly with both fields absent).
  std::optional<MeetingRef> meeting;
  // The application's main process (tree root), not a child process.
  std::uint32_t pid = 0;
  api::types::AppSurface surface = api::types::AppSurface::Desktop;
  // Only a listed other application seen in a browser is put to the user before it is recorded.
  bool ask = false;
  api::types::CallApp app = api::types::CallApp::Other;

  bool operator==(const DetectedCall&) const = default;
};

// An application that a detection sample found using the microphone while it is neither a known
// meeting application nor a browser.
struct SeenApp {
  std::string app_id;
  std::string name;

  bool operator==(const SeenApp&) const = default;
};

}  // namespace movrel_desktop_lib::detect::rules
