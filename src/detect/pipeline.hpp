#pragma once
// The stateful middle of call detection: each sample is classified, followed by the call tracker and
// checked against the ask book, giving the events the recording session must see. Works on its own
// detection time, the samples' monotonic time less every long gap (a sleep, a stalled poller), so a
// sleep does not count as silence; the events carry the samples' raw times. Reads no clock and does
// no input or output; not locked: the runtime holds one lock around every call.
//
//   DetectionPipeline p(Platform::Mac);
//   for (auto& e : p.feed(observed)) runtime.send(e);
//   auto asked = p.take_pending_ask();  // when the user answers; p.decline(asked) for a "no"
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/types/settings.hpp"
#include "detect/apps.hpp"
#include "detect/ask.hpp"
#include "detect/poll.hpp"
#include "detect/rules/classify.hpp"
#include "detect/tracker.hpp"

namespace movrel_desktop_lib::detect::pipeline {

inline constexpr std::uint64_t kAskExpiryMs = 300'000;
// A gap longer than this between complete samples is taken out of detection time, less one interval.
inline constexpr std::uint64_t kLongGapMs = 4'000;
inline constexpr std::uint64_t kIntervalMs = 2'000;
inline constexpr std::size_t kTimesKept = 128;

struct CallStarted {
  rules::DetectedCall call;
  std::uint64_t at_ms = 0;  // raw monotonic time of the sample
  bool operator==(const CallStarted&) const = default;
};

struct CallEnded {
  std::string key;
  std::uint64_t at_ms = 0;  // raw monotonic time of the call's last sighting
  bool final = false;       // replaced by another call of the same app: over for good
  bool operator==(const CallEnded&) const = default;
};

using Event = std::variant<CallStarted, CallEnded>;

class DetectionPipeline {
 public:
  explicit DetectionPipeline(api::types::Platform platform) : platform_(platform) {}

  void set_extra_apps(std::vector<api::types::ExtraApp> apps);
  // Nothing changes for an incomplete sample.
  std::vector<Event> feed(const Observed& sample);
  // The calls of the last complete sample that have started and not ended.
  std::vector<rules::DetectedCall> calls_on() const;

  // The call whose ask is shown, taken when the user answers.
  std::optional<rules::DetectedCall> take_pending_ask() { return std::exchange(pending_ask_, std::nullopt); }
  // A "no": that application is not asked about again while its call lasts.
  void decline(const std::string& app_key) { book_.decline(app_key); }

  const std::optional<rules::DetectedCall>& pending_ask() const { return pending_ask_; }
  std::uint64_t sleep_offset_ms() const { return sleep_offset_ms_; }
  std::size_t times_kept() const { return times_.size(); }

 private:
  std::uint64_t adjust(std::uint64_t raw);
  std::uint64_t raw_of(std::uint64_t adjusted) const;
  void on_event(const tracker::TrackerEvent& e, std::uint64_t now, std::uint64_t raw, std::vector<Event>& out);
  void ask(const rules::DetectedCall& call, std::uint64_t now);
  bool is_on(const rules::DetectedCall& call) const;
  void ask_timing(std::uint64_t now, std::uint64_t raw, std::vector<Event>& out);

  api::types::Platform platform_;
  apps::KnownApps known_;
  std::vector<api::types::ExtraApp> extra_apps_;
  rules::BrowserCallMemory memory_;
  tracker::CallTracker tracker_;
  std::vector<std::pair<std::string, api::types::CallApp>> on_calls_;
  std::vector<rules::DetectedCall> current_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> times_;  // (adjusted, raw), newest last
  std::optional<rules::DetectedCall> pending_ask_;
  std::uint64_t asked_at_ms_ = 0;
  ask::AskBook book_;
  std::uint64_t sleep_offset_ms_ = 0;
  std::optional<std::uint64_t> last_poll_ms_;
};

}  // namespace movrel_desktop_lib::detect::pipeline
