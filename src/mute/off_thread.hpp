#pragma once
// Runs a mute provider on a thread of its own ("movrel-mute-read"), so that the recording
// controller never waits on the call application for longer than the time-out (100 ms in the
// application) and never has more than one request in flight.
//
// Answers lag the requests: `poll_dated` returns what the thread last finished, dated with the
// time of the request it answered, so a late answer is placed where it was asked for. A read that
// hangs makes every call return nothing after its wait, without sending more, until it completes.
//
// Dropping an `OffThread` does not wait for the thread: the thread ends after the read it is doing,
// and the provider (with whatever it changed in the call application) is dropped there.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/channel.hpp"
#include "base/timing.hpp"
#include "mute/provider.hpp"

namespace movrel_desktop_lib::mute {

// A request to the reader thread, with the time the answer is to carry.
struct Read {
  enum class Kind { Poll, Probe };
  Kind kind = Kind::Poll;
  std::uint64_t at = 0;
};

class OffThread final : public MuteProvider {
 public:
  static constexpr std::chrono::milliseconds kTimeout{100};

  // Starts the reader thread, which owns `provider`. When the thread cannot start this is logged
  // and the result still works: `poll_dated` gives nothing at once, `poll` and `probe` Unknown.
  // The waits pass time through `timing` (a fake one in tests).
  static std::unique_ptr<OffThread> start(std::unique_ptr<MuteProvider> provider,
                                          std::chrono::milliseconds timeout = kTimeout,
                                          std::shared_ptr<base::timing::Timing> timing = base::timing::shared_real());

  // `poll_dated` at time 0; nothing becomes Unknown.
  MuteState poll() override;
  std::optional<Dated> poll_dated(std::uint64_t at) override;
  // Sends a probe dated 0 (the recording's start) and waits for it within the same time-out as a
  // poll; a reply that comes later is picked up by `poll_dated`.
  std::optional<MuteState> probe() override;

  OffThread(base::Sender<Read> requests, base::Receiver<Dated> replies, std::chrono::milliseconds timeout,
            std::shared_ptr<base::timing::Timing> timing)
      : requests_(std::move(requests)), replies_(std::move(replies)), timeout_(timeout), timing_(std::move(timing)) {}

 private:
  bool send(Read request);
  std::optional<Dated> take_waiting();

  base::Sender<Read> requests_;
  base::Receiver<Dated> replies_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<base::timing::Timing> timing_;
  bool outstanding_ = false;  // a request was sent whose reply has not been received
};

}  // namespace movrel_desktop_lib::mute
