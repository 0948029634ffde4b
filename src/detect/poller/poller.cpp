#include "detect/poller.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "detect/mac/live.hpp"

namespace movrel_desktop_lib::detect {
namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::detect";

Poll guarded_poll(Sampler& sampler) {
  try {
    return sampler.poll();
  } catch (...) {
    base::log::error(kTarget, "call detection: a poll panicked; the next poll goes on");
    return Poll{};
  }
}

// Waits out the period; false when the thread was told to stop.
bool wait_period(std::stop_token stop, std::chrono::milliseconds period) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, period, [] { return false; }) && !stop.stop_requested();
}

void run(std::stop_token stop, const std::shared_ptr<const clock::Clock>& clock, base::Sender<Observed>& sender,
         Sampler& sampler, std::chrono::milliseconds period) {
  do {
    const auto at_ms = clock->mono_ms();
    auto poll = guarded_poll(sampler);
    base::log::debug(kTarget, "call detection: {} signalled processes, complete: {}", poll.processes.size(),
                     poll.complete);
    auto sent = sender.try_send(Observed{std::move(poll.processes), at_ms, poll.complete});
    if (!sent && sent.error().kind == base::TrySendErrorKind::closed) return;
  } while (wait_period(stop, period));
}

}  // namespace

PollerHandle::~PollerHandle() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

PollerHandle spawn_poller(std::shared_ptr<const clock::Clock> clock, base::Sender<Observed> sender) {
  auto deps = mac::live::live_deps(clock);
  return spawn_poller(std::move(clock), std::move(sender), std::make_unique<mac::live::MacSampler>(std::move(deps)));
}

PollerHandle spawn_poller(std::shared_ptr<const clock::Clock> clock, base::Sender<Observed> sender,
                          std::unique_ptr<Sampler> sampler, std::chrono::milliseconds period) {
  try {
    std::shared_ptr<Sampler> owned = std::move(sampler);
    return PollerHandle(base::spawn_named(
        "call-detection", [clock = std::move(clock), sender = std::move(sender), owned = std::move(owned),
                           period](std::stop_token stop) mutable { run(stop, clock, sender, *owned, period); }));
  } catch (const std::system_error& e) {
    base::log::error(kTarget, "call detection could not start its thread: {}", e.what());
    return PollerHandle();
  }
}

}  // namespace movrel_desktop_lib::detect
