#pragma once
// Classification: which calls run right now, from one detection sample's process observations, the
// platform, the user's switches for the known meeting applications and the workspace's list of other
// applications. Three kinds of call: a known service's desktop program (its call signal and window
// titles), a browser (tab strips, window titles and a short memory of earlier samples' browser
// calls), and an application the workspace listed (its microphone or call signal).
//
// Pure and deterministic: no clock, no system reads; the only state is the memory passed in, which
// the detection pipeline owns and only classification changes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/types/settings.hpp"
#include "detect/apps.hpp"
#include "detect/rules.hpp"
#include "detect/rules/observation.hpp"

namespace movrel_desktop_lib::detect::rules {

// What the memory holds for one browser.
struct Remembered {
  DetectedCall call;                   // the browser call last confirmed
  std::optional<DetectedCall> pending;  // a different call seen in the latest sample
  std::uint32_t pending_count = 0;
  std::size_t strips = 0;  // distinct tab strips when `call` was confirmed; 0 from a window title
  std::uint32_t window_number = 0;
  std::uint32_t missed = 0;  // samples in a row without the browser's call signal
  bool stale = false;        // the latest sample with readable tabs found no call
  bool lapsed = false;       // the signal came back after a gap of two or more samples

  bool operator==(const Remembered&) const = default;
};

struct BrowserKey {
  std::string bundle_id;
  std::uint32_t root = 0;

  bool operator==(const BrowserKey&) const = default;
};

// The browser calls of earlier samples, at most one entry per browser, in insertion order.
class BrowserCallMemory {
 public:
  using Entry = std::pair<BrowserKey, Remembered>;

  // Replaces the entry with an equal key, else appends one.
  void set_remembered(const BrowserKey& key, Remembered remembered);
  Remembered* find(const BrowserKey& key);
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Desktop-program calls in table order, then browser calls in browser order, then listed
// applications in observation order. `observations` sorted by pid.
std::vector<DetectedCall> classify_with_memory(std::span<const ProcessObservation> observations,
                                               api::types::Platform platform, const apps::KnownApps& known,
                                               std::span<const api::types::ExtraApp> extra_apps,
                                               BrowserCallMemory& memory);

// The same with an empty memory, dropped afterwards.
std::vector<DetectedCall> classify(std::span<const ProcessObservation> observations, api::types::Platform platform,
                                   const apps::KnownApps& known, std::span<const api::types::ExtraApp> extra_apps);

// Applications that signal (microphone; a browser its call signal) but are neither known services,
// nor listed on or off, nor already a call: candidates the user may add to the list.
std::vector<SeenApp> unknown_mic_apps(std::span<const ProcessObservation> observations, api::types::Platform platform,
                                      std::span<const api::types::ExtraApp> extra_apps);

// The first entry of this platform that is on and whose id is `key` (exact on mac, ASCII
// case-insensitive on windows).
const api::types::ExtraApp* allowed(api::types::Platform platform, std::span<const api::types::ExtraApp> extra_apps,
                                    std::string_view key);

}  // namespace movrel_desktop_lib::detect::rules
