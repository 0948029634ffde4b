#pragma once
// The raw readings of one detection sample and what is built from them: the process table with its
// tree roots (the process at the top of each application, so a browser's renderer or a meeting
// program's helper counts as its application) and the per-process observations classification reads.
//
// The snapshot is made and consumed within one poll on the poller thread.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "detect/rules/observation.hpp"

namespace movrel_desktop_lib::detect::mac {

struct PowerAssertion {
  std::int32_t pid = 0;
  std::string process_name;
  std::string assert_name;
  std::string assert_type;
  bool operator==(const PowerAssertion&) const = default;
};

struct AudioEntry {
  std::string bundle_id;
  std::uint32_t pid = 0;
  bool input = false;
  bool output = false;
  bool operator==(const AudioEntry&) const = default;
};

struct ProcEntry {
  std::string exe;
  std::string bundle_id;  // of the application bundle holding `exe`; empty when none
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;         // 0 when unreadable
  std::uint32_t responsible = 0;  // 0 inside a bundle, when unavailable, or when the answer was 0 or less
  bool operator==(const ProcEntry&) const = default;
};

struct TabEntry {
  std::string title;
  bool selected = false;
  bool operator==(const TabEntry&) const = default;
};

struct WindowEntry {
  std::string title;
  std::string address;
  std::optional<std::vector<TabEntry>> tabs;  // none: not read
  std::uint32_t pid = 0;                      // the tree root whose windows were asked for
  std::uint32_t window_number = 0;
  bool partial = false;
  bool operator==(const WindowEntry&) const = default;
};

struct CgWindow {
  std::uint32_t pid = 0;
  std::uint32_t number = 0;
  bool operator==(const CgWindow&) const = default;
};

struct MacSnapshot {
  std::vector<PowerAssertion> power_assertions;
  std::vector<AudioEntry> audio;
  std::vector<ProcEntry> processes;
  std::vector<WindowEntry> windows;
  std::vector<CgWindow> cg_windows;
};

// The bundle folder (with its trailing "/") of the outermost ".app" component of a path.
std::optional<std::string> bundle_folder(std::string_view exe);

// The process table of one snapshot, by pid.
class Tree {
 public:
  explicit Tree(const std::vector<ProcEntry>& processes);

  // The topmost ancestor in the same outermost application bundle; a process outside any bundle
  // counts with the bundle of the process responsible for it.
  std::uint32_t root(std::uint32_t pid) const;
  std::uint32_t root_in(std::uint32_t pid, const std::string& bundle) const;

 private:
  struct Node {
    const ProcEntry* entry;
    std::optional<std::string> bundle;
  };
  const Node* find(std::uint32_t pid) const;

  std::unordered_map<std::uint32_t, Node> nodes_;
};

// One observation per process that records, holds a call assertion of a known meeting application
// or a WebRTC assertion, leaving out this application's own processes; sorted by pid.
std::vector<rules::ProcessObservation> observations(const MacSnapshot& snapshot, std::uint32_t own_pid);

}  // namespace movrel_desktop_lib::detect::mac
