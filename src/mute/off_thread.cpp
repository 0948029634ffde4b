#include "mute/off_thread.hpp"


#include "base/error.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::mute {

namespace {

constexpr std::string_view kReaderTarget = "movrel_desktop_lib::mute";

// What the reader thread owns; shared so that the thread's body can be a copyable function.
struct Reader {
  base::Receiver<Read> requests;
  base::Sender<Dated> replies;
  std::unique_ptr<MuteProvider> provider;
};

MuteState answer(MuteProvider& provider, Read::Kind kind) {
  try {
    if (kind == Read::Kind::Probe) return provider.probe().value_or(MuteState::Unknown);
    return provider.poll();
  } catch (...) {
    base::log::error(kReaderTarget, "the mute reader failed: {}", base::current_exception_text());
    return MuteState::Unknown;
  }
}

void run(const std::shared_ptr<Reader>& reader) {
  while (auto request = reader->requests.recv()) {
    if (!reader->replies.send(Dated{answer(*reader->provider, request->kind), request->at})) return;
  }
}

}  // namespace

std::unique_ptr<OffThread> OffThread::start(std::unique_ptr<MuteProvider> provider, std::chrono::milliseconds timeout,
                                            std::shared_ptr<base::timing::Timing> timing) {
  auto [request_tx, request_rx] = base::Channel<Read>::unbounded();
  auto [reply_tx, reply_rx] = base::Channel<Dated>::unbounded();
  auto reader = std::make_shared<Reader>(Reader{std::move(request_rx), std::move(reply_tx), std::move(provider)});
  try {
    base::spawn_named("movrel-mute-read", [reader] {
      try {
        run(reader);
      } catch (...) {
        base::log::error(kReaderTarget, "the mute reader stopped: {}", base::current_exception_text());
      }
    }).detach();
  } catch (...) {
    base::log::error(kReaderTarget, "the mute reader could not start its thread: {}", base::current_exception_text());
  }
  // Without a thread the only other owner is gone with the failed start: requests then fail.
  reader.reset();
  return std::make_unique<OffThread>(std::move(request_tx), std::move(reply_rx), timeout, std::move(timing));
}

bool OffThread::send(Read request) {
  if (!requests_.send(request)) return false;
  outstanding_ = true;
  return true;
}

std::optional<Dated> OffThread::take_waiting() {
  std::optional<Dated> newest;
  while (auto reply = replies_.try_recv()) newest = *reply;
  if (newest) outstanding_ = false;
  return newest;
}

std::optional<Dated> OffThread::poll_dated(std::uint64_t at) {
  if (auto newest = take_waiting()) {
    send({Read::Kind::Poll, at});
    return newest;
  }
  if (!outstanding_ && !send({Read::Kind::Poll, at})) return std::nullopt;
  auto reply = replies_.recv_for(timeout_, *timing_);
  if (!reply) return std::nullopt;
  outstanding_ = false;
  return *reply;
}

MuteState OffThread::poll() { return poll_dated(0).value_or(Dated{}).state; }

std::optional<MuteState> OffThread::probe() {
  const std::uint64_t deadline = timing_->now_ms() + static_cast<std::uint64_t>(timeout_.count());
  const auto left = [&] {
    const std::uint64_t now = timing_->now_ms();
    return std::chrono::milliseconds(deadline > now ? deadline - now : 0);
  };
  take_waiting();
  if (outstanding_) {
    // The reply to an earlier request is stale for a probe: let it come and drop it, within the bound.
    auto stale = replies_.recv_for(left(), *timing_);
    if (!stale && stale.error() == base::RecvError::timeout) return std::nullopt;
    if (!stale) return MuteState::Unknown;
    outstanding_ = false;
  }
  if (!send({Read::Kind::Probe, 0})) return MuteState::Unknown;
  auto reply = replies_.recv_for(left(), *timing_);
  if (!reply && reply.error() == base::RecvError::timeout) return std::nullopt;
  outstanding_ = false;
  return reply ? reply->state : MuteState::Unknown;
}

}  // namespace movrel_desktop_lib::mute
