#pragma once
// What call detection reads about processes beyond their parents and paths: the power assertions
// each process holds, which processes run audio input or output, and the identifier of an
// application bundle. Each has a scriptable simulated form and a live Linux form.
//
// On Linux a facility that sees nothing answers "success, nothing found": a failure would mark
// every detection sample incomplete and no call would ever be detected.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace movrel_desktop_lib::platform::processes {

// One assertion of one process, in the order the system lists them. A value that is missing or
// not text is empty.
struct PowerAssertion {
  std::int64_t pid = 0;  // as listed: may be negative in a malformed table
  std::string process_name;
  std::string assert_name;
  std::string assert_type;
  bool operator==(const PowerAssertion&) const = default;
};

class PowerAssertions {
 public:
  virtual ~PowerAssertions() = default;
  // None when the table could not be read.
  virtual std::optional<std::vector<PowerAssertion>> by_process() = 0;
};

// One process's use of audio.
struct AudioUse {
  std::string bundle_id;  // empty when none
  std::uint32_t pid = 0;
  bool input = false;
  bool output = false;
  bool operator==(const AudioUse&) const = default;
};

class AudioProcesses {
 public:
  virtual ~AudioProcesses() = default;
  // None when the list itself could not be read.
  virtual std::optional<std::vector<AudioUse>> list() = 0;
};

class Bundles {
 public:
  virtual ~Bundles() = default;
  // The identifier of the application bundle in `folder` (no trailing "/"); none when it has none.
  virtual std::optional<std::string> identifier(const std::string& folder) = 0;
};

// ---- simulated ----

class SimPowerAssertions final : public PowerAssertions {
 public:
  void add(PowerAssertion assertion);
  void remove_pid(std::int64_t pid);
  void set_failing(bool failing);
  int reads() const;
  std::optional<std::vector<PowerAssertion>> by_process() override;

 private:
  mutable std::mutex mu_;
  std::vector<PowerAssertion> list_;  // guarded by mu_
  bool failing_ = false;              // guarded by mu_
  int reads_ = 0;                     // guarded by mu_
};

class SimBundles final : public Bundles {
 public:
  void set(std::string folder, std::string identifier);
  int reads() const;
  std::optional<std::string> identifier(const std::string& folder) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> ids_;  // guarded by mu_
  int reads_ = 0;                           // guarded by mu_
};

// ---- live on Linux ----

// Linux has no power-assertion table: success, nothing held.
std::shared_ptr<PowerAssertions> live_power_assertions();
// Processes holding a sound card's capture ("…c") or playback ("…p") device open, from /proc.
std::shared_ptr<AudioProcesses> live_audio_processes();
// Linux applications are no bundles: none.
std::shared_ptr<Bundles> live_bundles();

}  // namespace movrel_desktop_lib::platform::processes
