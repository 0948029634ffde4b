#include "capture/mic/source.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "capture/device_watch.hpp"
#include "capture/mic/inputs.hpp"

namespace movrel_desktop_lib::capture::stream_mic {

using restart::WatchEvent;

namespace {
constexpr std::uint64_t kBackoffStartS = 2;

mac::inputs::IsHidden hidden_of(const MicPlatform& p) {
  return [&p](std::string_view name) { return p.is_hidden(name); };
}
}  // namespace

bool input_device_available(ca::AudioHardware& hw, const MicPlatform& platform, std::string_view id) {
  const auto list = mac::inputs::live::input_devices(hw, hidden_of(platform));
  return std::ranges::any_of(list, [&](const InputDevice& d) { return d.id == id; });
}

namespace {

// The worker's passes over the live microphone. Each pass takes in the device changes, rebuilds
// the stream when it must (the service restarted, the default input moved under a default-input
// recording, the stream failed or its device's rate changed), and otherwise moves a fallen-back
// recording back to the chosen device, or to a new default, without a gap (make before break).
class MicLoop {
 public:
  MicLoop(const MicWorker& w, Live& live)
      : w_(w), live_(live), t_(*w.env.timing), retry_at_(t_.now_ms() + kBackoffStartS * 1000),
        earliest_switch_(t_.now_ms()) {}

  void run(mac::device_watch::DeviceWatch& watch, const std::atomic<bool>& stop) {
    while (!stop.load()) {
      Changes changes;
      watch.poll(t_, [&](WatchEvent e) { note(e, changes); });
      if (given_up_) {
        pending_switch_ = pending_switch_ || changes.switch_now;
        continue;
      }
      if (live_ && live_->fell_back && t_.now_ms() >= retry_at_) {
        retry_at_ = t_.now_ms() + backoff_s_ * 1000;
        changes.switch_now = true;
      }
      pending_switch_ = pending_switch_ || changes.switch_now;
      if (changes.rebuild || stream_broke()) {
        if (!rebuilt(stop)) return;
        continue;
      }
      if (switch_due() && !switched(stop)) return;
    }
  }

 private:
  struct Changes {
    bool rebuild = false;
    bool switch_now = false;
  };

  void note(WatchEvent e, Changes& changes) const {
    if (e == WatchEvent::ServiceRestarted) {
      changes.rebuild = true;
    } else if (e == WatchEvent::DefaultInput) {
      if (!w_.target.picked) {
        changes.rebuild = true;
      } else if (live_ && live_->fell_back) {
        changes.switch_now = true;
      }
    }
  }

  bool stream_broke() const {
    return live_ && (live_->failed->load() || (live_->rate_watch && live_->rate_watch->really_changed()));
  }

  void adopt() {
    w_.state->fell_back.store(live_->fell_back);
    w_.state->set_input_name(live_->name);
  }

  void reset_backoff() {
    backoff_s_ = kBackoffStartS;
    retry_at_ = t_.now_ms() + kBackoffStartS * 1000;
  }

  // False when the run was stopped during the rebuild.
  bool rebuilt(const std::atomic<bool>& stop) {
    const auto begun = w_.coordinator->begin();
    if (!begun) return true;
    worker::teardown("microphone", std::move(live_));
    live_ = nullptr;
    auto outcome = restart::run_restart_cycle<Live>(open_routine(), *w_.coordinator, stop,
                                                    w_.env.policy.attempt_deadline, *begun, t_);
    switch (outcome.kind) {
      case restart::CycleOutcome<Live>::Kind::Rebuilt:
        live_ = std::move(*outcome.source);
        adopt();
        // Counted last: whoever sees the restart also sees the input it moved to.
        w_.state->restarts.fetch_add(1);
        reset_backoff();
        return true;
      case restart::CycleOutcome<Live>::Kind::GaveUp:
        base::log::error(kLogTarget, "microphone gave up: {}", restart::debug_text(outcome.reason));
        w_.state->gave_up.store(true);
        given_up_ = true;
        return true;
      case restart::CycleOutcome<Live>::Kind::Stopped: return false;
    }
    return false;
  }

  // A rebuild opens the chosen device when it is there, else the default (as a fallback).
  std::shared_ptr<restart::StartRoutine<Live>> open_routine() const {
    return std::make_shared<restart::StartRoutine<Live>>(
        [hw = w_.env.hw, platform = w_.env.platform, menv = w_.mic_env(), target = w_.target, sink = w_.sink,
         meter = w_.meter, clock = w_.env.clock]() -> restart::StartResult<Live> {
          const bool chosen_there = target.picked && input_device_available(*hw, *platform, *target.picked);
          const bool fell_back = target.picked && !chosen_there;
          return open_mic(menv, chosen_there ? target.picked : std::nullopt, fell_back, sink, true, meter, clock);
        });
  }

  bool switch_due() {
    if (!pending_switch_ || !live_ || t_.now_ms() < earliest_switch_) return false;
    pending_switch_ = false;
    return true;
  }

  // Where a fallen-back recording should be now: the chosen device when it is back, else the
  // default input when that moved; none when it already records there.
  std::optional<restart::MicTarget> switch_target() const {
    if (!w_.target.picked) return std::nullopt;
    if (input_device_available(*w_.env.hw, *w_.env.platform, *w_.target.picked)) {
      if (live_->id != w_.target.picked) return w_.target;
      return std::nullopt;
    }
    const auto def = mac::inputs::live::default_input_id(*w_.env.hw, hidden_of(*w_.env.platform));
    if (def && live_->id != def) return restart::MicTarget::default_input();
    return std::nullopt;
  }

  // False when the run was stopped during the switch.
  bool switched(const std::atomic<bool>& stop) {
    const auto next = switch_target();
    if (!next) {
      retry_at_ = t_.now_ms() + backoff_s_ * 1000;
      return true;
    }
    base::log::info(kLogTarget, "microphone: moving to {} while the current one keeps recording",
                    restart::debug_text(*next));
    auto swap = restart::make_before_break<Live>(
        std::move(live_),
        [menv = w_.mic_env(), next = *next, sink = w_.sink, meter = w_.meter,
         clock = w_.env.clock]() -> restart::StartResult<Live> {
          return open_mic(menv, next.picked, !next.picked.has_value(), sink, false, meter, clock);
        },
        stop, t_, w_.env.policy.attempt_deadline);
    switch (swap.kind) {
      case restart::SwapResult<Live>::Kind::Swapped:
        swap.old->deliver->store(false);
        (*swap.fresh)->deliver->store(true);
        worker::teardown("microphone", std::move(swap.old));
        live_ = std::move(*swap.fresh);
        adopt();
        w_.state->restarts.fetch_add(1);
        earliest_switch_ = t_.now_ms();
        reset_backoff();
        return true;
      case restart::SwapResult<Live>::Kind::Kept:
        live_ = std::move(swap.old);
        earliest_switch_ = t_.now_ms() + backoff_s_ * 1000;
        backoff_s_ = std::min<std::uint64_t>(backoff_s_, 15) * 2;
        retry_at_ = t_.now_ms() + backoff_s_ * 1000;
        return true;
      case restart::SwapResult<Live>::Kind::Stopped:
        live_ = std::move(swap.old);
        return false;
    }
    return false;
  }

  const MicWorker& w_;
  Live& live_;
  base::timing::Timing& t_;
  std::uint64_t retry_at_;
  std::uint64_t earliest_switch_;
  std::uint64_t backoff_s_ = kBackoffStartS;
  bool pending_switch_ = false;
  bool given_up_ = false;
};

}  // namespace

void MicWorker::run(Live live, const std::atomic<bool>& stop) {
  try {
    mac::device_watch::DeviceWatch watch(env.hw, {WatchEvent::DefaultInput, WatchEvent::ServiceRestarted});
    MicLoop(*this, live).run(watch, stop);
  } catch (...) {
    base::log::error(kLogTarget, "microphone: the worker panicked; the microphone track is lost");
    state->gave_up.store(true);
  }
  worker::teardown("microphone", std::move(live));
}

StreamMicCapture::StreamMicCapture(MicSourceEnv env) : env_(std::move(env)) {}

StreamMicCapture::~StreamMicCapture() { stop(); }

std::expected<void, CaptureError> StreamMicCapture::start(std::optional<std::string> device_id, ChunkSink sink) {
  if (run_.running()) return std::unexpected(CaptureError::start_failed("already running"));
  const auto run = run_.begin(std::move(sink));
  const restart::MicTarget target =
      device_id ? restart::MicTarget::picked_device(*device_id) : restart::MicTarget::default_input();
  const MicEnv menv{env_.host, env_.platform};
  auto first = restart::run_bounded<Live>(
      "the microphone", [menv, target, sink = run.sink, meter = run.meter, clock = env_.clock]() -> restart::StartResult<Live> {
        auto opened = open_mic(menv, target.picked, false, sink, true, meter, clock);
        if (!opened && target.picked && opened.error().kind() == CaptureError::Kind::MicrophoneMissing) {
          base::log::warn(restart::kLogTarget, "microphone {} is not connected: recording the system default until it is",
                          opened.error().detail());
          return open_mic(menv, std::nullopt, true, sink, true, meter, clock);
        }
        return opened;
      });
  if (!first) return std::unexpected(run_.fail(std::move(first.error())));

  run.state->fell_back.store((*first)->fell_back);
  run.state->set_input_name((*first)->name);
  auto coordinator = std::make_shared<restart::RestartCoordinator>(env_.policy);
  coordinator->set_running();
  auto w = std::make_shared<MicWorker>(MicWorker{env_, target, run.sink, run.meter, run.state, coordinator});
  auto live = std::make_shared<Live>(std::move(*first));
  auto launched = run_.launch("movrel-mic-worker", coordinator,
                              [w, live](const std::atomic<bool>& stop) { w->run(std::move(*live), stop); });
  if (!launched) worker::teardown("microphone", std::move(*live));
  return launched;
}

void StreamMicCapture::stop() { run_.stop(); }

SourceHealth StreamMicCapture::health() const { return run_.health(*env_.clock); }

bool StreamMicCapture::fell_back() const {
  if (!run_.running()) return false;
  return run_.state()->fell_back.load();
}

std::optional<std::string> StreamMicCapture::input_name() const {
  if (!run_.running()) return std::nullopt;
  return run_.state()->input_name();
}

}  // namespace movrel_desktop_lib::capture::stream_mic
