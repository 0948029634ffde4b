// The worker loop: account, pass, listeners, then straight on or a wait that a wake-up cuts short.
#include <algorithm>

#include "base/async.hpp"
#include "base/log.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/loop.hpp"
#include "queue/worker/uploader.hpp"

namespace movrel_desktop_lib::queue::worker {

namespace {

constexpr std::chrono::milliseconds kLongestWait{30'000};
constexpr std::chrono::milliseconds kShortestLiftWait{10};

}  // namespace

std::chrono::milliseconds sleep_length(const Tick& tick, clock::WallTime now, std::chrono::milliseconds since_lift,
                                       std::chrono::milliseconds lift_interval) {
  using std::chrono::milliseconds;
  milliseconds due = kLongestWait;
  if (tick.kind == Tick::Kind::Idle && tick.at) {
    const auto ahead = std::chrono::ceil<milliseconds>(*tick.at - now);
    due = std::clamp(ahead, milliseconds{0}, kLongestWait);
  }
  milliseconds lift = std::max(lift_interval - since_lift, milliseconds{0});
  if (lift <= kShortestLiftWait) lift = kShortestLiftWait;
  return std::min(due, lift);
}

base::rt::Task<void> drive(std::shared_ptr<UploadQueue> queue, AccountSource account) {
  co_await drive_with(std::move(queue), std::move(account), kSoftHoldLift);
}

base::rt::Task<void> drive_with(std::shared_ptr<UploadQueue> queue, AccountSource account,
                                std::chrono::milliseconds lift_interval) {
  auto uploader = std::make_shared<Uploader>(queue);
  const auto mono = [&] { return std::chrono::milliseconds(queue->clock().mono_ms()); };
  auto last_lift = mono();
  for (;;) {
    if (mono() - last_lift >= lift_interval) {
      queue->lift_soft_holds();
      last_lift = mono();
    }
    // The account source and the account's journal record are blocking work.
    auto refresh = [queue, account] { queue->set_account(account ? account() : std::nullopt); };
    co_await base::rt::run_blocking(std::move(refresh));

    const Tick tick = co_await uploader->run_once();
    queue->changed();
    if (tick.kind == Tick::Kind::Held) queue->held(tick.hold);
    if (tick.kind == Tick::Kind::Again) {
      co_await base::rt::sleep_for(std::chrono::milliseconds{0});
      continue;
    }
    const auto since_lift = std::max(mono() - last_lift, std::chrono::milliseconds{0});
    const auto wait = sleep_length(tick, queue->clock().wall(), since_lift, lift_interval);
    if (wait.count() > 0) co_await base::rt::race(base::rt::sleep_for(wait), queue->woken());
  }
}

}  // namespace movrel_desktop_lib::queue::worker
