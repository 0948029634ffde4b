#pragma once
// The worker loop: one long-lived task on the shared runtime that refreshes the account, runs one
// upload pass after another and, between passes, waits for the next due time or a wake-up.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "queue/types.hpp"

namespace movrel_desktop_lib::queue {
class UploadQueue;
}

namespace movrel_desktop_lib::queue::worker {

using AccountSource = std::function<std::optional<QueueAccount>()>;

inline constexpr std::chrono::milliseconds kSoftHoldLift{600'000};

// The worker loop; never completes. Spawn it on the shared runtime and drop its handle.
base::rt::Task<void> drive(std::shared_ptr<UploadQueue> queue, AccountSource account);
base::rt::Task<void> drive_with(std::shared_ptr<UploadQueue> queue, AccountSource account,
                                std::chrono::milliseconds lift_interval);

// How long the loop waits after a pass that did not end `Again`: the distance to the next due
// time (at most 30 s), cut short by the next soft-hold lift (never less than 10 ms).
std::chrono::milliseconds sleep_length(const Tick& tick, clock::WallTime now, std::chrono::milliseconds since_lift,
                                       std::chrono::milliseconds lift_interval);

}  // namespace movrel_desktop_lib::queue::worker
