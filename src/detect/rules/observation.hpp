#pragma once
// One signalled process of a detection sample, as the sampler fills it and classification reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace movrel_desktop_lib::detect::rules {

// One browser window's tab strip.
struct TabStrip {
  std::optional<std::size_t> selected;  // index of the tab marked selected
  std::string window_title;
  std::string address;  // the address field's text, empty when none
  std::vector<std::string> tabs;
  std::uint32_t window_number = 0;  // 0 when unknown
  bool partial = false;             // the window's tabs were not read completely

  bool operator==(const TabStrip&) const = default;
};

struct ProcessObservation {
  std::string bundle_id;  // of the process's application; empty when unknown
  std::string name;
  std::vector<std::string> titles;  // window titles of the application
  std::vector<TabStrip> tab_strips;
  std::vector<std::uint32_t> unread_windows;  // numbers of browser windows whose tabs were not read
  std::uint32_t pid = 0;
  std::uint32_t root = 0;  // the application's main process
  bool mic = false;
  bool call_assertion = false;  // a call-like power assertion of a known meeting application
  bool webrtc = false;
  bool browser = false;

  bool operator==(const ProcessObservation&) const = default;
};

}  // namespace movrel_desktop_lib::detect::rules
