#pragma once
// The apps seen using the microphone, remembered so the settings view can offer them. An in-memory
// list that only grows (at most kMaxSeenApps), mirrored into the preferences file's "seenApps".
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "detect/rules.hpp"
#include "settings/prefs.hpp"

namespace movrel_desktop_lib::settings::seen {

inline constexpr std::size_t kMaxSeenApps = 40;

class SeenApps {
 public:
  // Starts from the file's list; a file that cannot be loaded gives an empty list, silently.
  static std::shared_ptr<SeenApps> load(std::filesystem::path prefs_file);

  // Appends candidates with new app ids (case-sensitive) until the list is full; true when it grew.
  // The grown list is stored in the file; a failed store is logged and caught up by the next one.
  bool note(std::span<const detect::rules::SeenApp> candidates);

  std::vector<prefs::SeenApp> list() const;

 private:
  SeenApps(std::filesystem::path prefs_file, std::vector<prefs::SeenApp> list)
      : prefs_file_(std::move(prefs_file)), list_(std::move(list)) {}

  std::filesystem::path prefs_file_;
  mutable std::mutex mu_;  // never held while the preferences lock is taken
  std::vector<prefs::SeenApp> list_;
};

}  // namespace movrel_desktop_lib::settings::seen
