#pragma once
// The detection poller: samples the computer on the thread "call-detection" and hands each sample,
// stamped with the monotonic time at which it began, to the detection feed over a bounded channel.
//
// Never blocks its caller or its consumer: a full channel drops the sample, a closed one ends the
// poller. A poll that throws is logged and stands as an empty, incomplete sample; the sampler and
// its caches carry on. The period is counted from the end of one cycle to the start of the next.
//
//   auto [tx, rx] = base::Channel<detect::Observed>::bounded(8);
//   auto handle = detect::spawn_poller(clock, tx);   // dropping the handle stops and joins the thread
#include <chrono>
#include <memory>
#include <thread>

#include "base/channel.hpp"
#include "clock/clock.hpp"
#include "detect/poll.hpp"

namespace movrel_desktop_lib::detect {

inline constexpr std::chrono::milliseconds kPollPeriod{2000};

class PollerHandle {
 public:
  PollerHandle() = default;
  explicit PollerHandle(std::jthread thread) : thread_(std::move(thread)) {}
  PollerHandle(PollerHandle&&) = default;
  PollerHandle& operator=(PollerHandle&&) = default;
  // Tells the thread to stop after its current poll and joins it.
  ~PollerHandle();

  bool running() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

// With this machine's facilities.
PollerHandle spawn_poller(std::shared_ptr<const clock::Clock> clock, base::Sender<Observed> sender);

PollerHandle spawn_poller(std::shared_ptr<const clock::Clock> clock, base::Sender<Observed> sender,
                          std::unique_ptr<Sampler> sampler, std::chrono::milliseconds period = kPollPeriod);

}  // namespace movrel_desktop_lib::detect
