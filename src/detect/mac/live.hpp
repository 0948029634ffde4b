#pragma once
// The sampler: reads the computer's signs of a call (power assertions, processes using audio, the
// process tree, and, with the accessibility permission, window titles, browser tab strips and the
// window server's list) and turns them into one detection sample. Lives on the poller thread for
// the thread's whole life and keeps two small caches between polls: bundle identifiers by bundle
// folder, and the tab-strip paths that worked per browser.
//
// Every facility is handed in: the live Linux ones on this machine, the simulated world in tests.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "detect/mac/snapshot.hpp"
#include "detect/mac/tabs.hpp"
#include "detect/poll.hpp"
#include "platform/accessibility/element.hpp"
#include "platform/coreaudio/hardware.hpp"
#include "platform/processes/processes.hpp"
#include "platform/windows/window_list.hpp"

namespace movrel_desktop_lib::detect::mac::live {

inline constexpr std::uint64_t kBrowserBudgetMs = 400;
inline constexpr std::size_t kMaxWindows = 32;
inline constexpr std::size_t kTabWindows = 12;
inline constexpr std::size_t kMaxChain = 32;
inline constexpr std::size_t kBundleCacheSize = 512;
inline constexpr std::size_t kPathCacheSize = 32;

struct SamplerDeps {
  std::shared_ptr<platform::processes::PowerAssertions> assertions;
  std::shared_ptr<platform::processes::AudioProcesses> audio;
  std::shared_ptr<platform::coreaudio::ProcessInfo> info;
  std::shared_ptr<platform::processes::Bundles> bundles;
  std::shared_ptr<platform::accessibility::Accessibility> ax;
  std::shared_ptr<platform::windows::WindowList> windows;
  std::shared_ptr<const clock::Clock> clock;
};

// The audio process objects of a Core Audio world, read as the capture side reads them.
class CoreAudioProcesses final : public platform::processes::AudioProcesses {
 public:
  explicit CoreAudioProcesses(std::shared_ptr<platform::coreaudio::AudioHardware> hw) : hw_(std::move(hw)) {}
  std::optional<std::vector<platform::processes::AudioUse>> list() override;

 private:
  std::shared_ptr<platform::coreaudio::AudioHardware> hw_;
};

// This machine's facilities.
SamplerDeps live_deps(std::shared_ptr<const clock::Clock> clock);

struct Reading {
  MacSnapshot snapshot;
  bool complete = false;
};

// Appends `pid` and up to 31 ancestors, stopping at an id already listed, at 1 or at an unreadable parent.
void add_chain(platform::coreaudio::ProcessInfo& info, std::uint32_t pid, std::vector<std::uint32_t>& list);

class MacSampler final : public Sampler {
 public:
  explicit MacSampler(SamplerDeps deps) : deps_(std::move(deps)) {}

  Poll poll() override;
  Reading read(bool trusted);

  std::vector<std::string> window_titles(std::uint32_t pid);
  std::vector<WindowEntry> browser_windows(std::uint32_t pid, TabStripPaths& paths, std::uint64_t deadline_ms);
  std::optional<std::vector<CgWindow>> cg_windows(const std::vector<std::uint32_t>& pids);

  const std::map<std::string, std::string>& bundle_cache() const { return bundle_cache_; }
  const std::map<std::string, TabStripPaths>& path_cache() const { return path_cache_; }

 private:
  std::vector<ProcEntry> process_table(const std::vector<PowerAssertion>& assertions,
                                       const std::vector<AudioEntry>& audio);
  void add_chains(std::uint32_t pid, std::vector<std::uint32_t>& list);
  std::optional<ProcEntry> table_entry(std::uint32_t pid);
  std::string bundle_id(const std::string& folder);
  void read_windows(MacSnapshot& snap);
  TabStripPaths& paths_for(const std::string& bundle_id);

  SamplerDeps deps_;
  std::map<std::string, std::string> bundle_cache_;
  std::map<std::string, TabStripPaths> path_cache_;
};

}  // namespace movrel_desktop_lib::detect::mac::live
