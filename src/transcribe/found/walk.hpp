#pragma once
// The bounded walk of one search root: recognises model files and model folders by their names,
// layouts and headers and turns each into a `FoundModel`. It only reads, never enters a folder
// twice, and stops at fixed limits so a search of a large home folder stays short.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "clock/clock.hpp"
#include "transcribe/found/finder.hpp"
#include "transcribe/found/fs.hpp"
#include "transcribe/found/places.hpp"
#include "transcribe/found/records.hpp"

namespace movrel_desktop_lib::transcribe::found {

inline constexpr std::uint64_t kWalkMaxEntries = 20'000;
inline constexpr std::uint64_t kWalkMaxMs = 4'000;
inline constexpr std::size_t kConfigMaxBytes = 262'144;

class Walk {
 public:
  // `seen` is shared by every root of one search, so a folder reached from two roots is walked once.
  Walk(const Finder& finder, const clock::Clock& clock, const places::Root& root, Source source, fs::StopTest stop,
       std::set<fs::Path>& seen, std::span<const fs::Path> excluded, std::uint8_t access);

  // Answers the folder when it is the root (depth 0) and the system refused to list it.
  std::optional<fs::Path> visit(const fs::Path& folder, int depth);

  FoundModel item(const fs::Path& path, const classify::Family& family, classify::Format format,
                  std::optional<std::string> variant, std::uint64_t bytes, std::uint64_t modified_ms) const;
  bool has_core_ml(const fs::Path& folder, int levels);
  void check_core_ml(FoundModel& model, classify::Provider kind, std::string_view name);
  std::optional<fs::Path> real_file(const fs::Path& folder, std::span<const fs::Entry> entries,
                                    std::string_view name) const;
  // The folder as a whole model; none means its children are to be walked.
  std::optional<FoundModel> folder_model(const fs::Path& folder, std::span<const fs::Entry> entries);

  std::vector<FoundModel> found;
  std::optional<std::uint64_t> started;  // monotonic ms of the first successful listing
  std::uint64_t entries = 0;

 private:
  bool limit_reached() const;
  bool is_excluded(const fs::Path& path) const;
  std::optional<classify::Family> config_family(const fs::Path& folder, std::span<const fs::Entry> entries) const;
  void visit_child_dir(const fs::Path& path, std::string_view name, int depth);
  void take_file(const fs::Path& folder, const fs::Path& path, std::string_view name);

  const Finder& finder_;
  const clock::Clock& clock_;
  const places::Root& root_;
  Source source_;
  fs::StopTest stop_;
  std::set<fs::Path>& seen_;
  std::span<const fs::Path> excluded_;
  std::uint8_t access_;
};

}  // namespace movrel_desktop_lib::transcribe::found
