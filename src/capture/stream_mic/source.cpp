#include "capture/stream_mic/source.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "capture/mac/device_watch.hpp"
#include "capture/mac/inputs.hpp"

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

void MicWorker::run(Live live, const std::atomic<bool>& stop) {
  try {
    passes(live, stop);
  } catch (...) {
    base::log::error(kLogTarget, "microphone: the worker panicked; the microphone track is lost");
    state->gave_up.store(true);
  }
}

void MicWorker::passes(Live& live, const std::atomic<bool>& stop) {
  auto& t = timing::real();
  mac::device_watch::DeviceWatch watch(env.hw, {WatchEvent::DefaultInput, WatchEvent::ServiceRestarted});
  const std::uint64_t started = t.now_ms();
  std::uint64_t retry_at = started + kBackoffStartS * 1000;
  std::uint64_t earliest_switch = started;
  std::uint64_t backoff_s = kBackoffStartS;
  bool pending_switch = false;
  bool given_up = false;
  const MicEnv menv = mic_env();
  const auto adopt = [&](const LiveMic& m) {
    state->fell_back.store(m.fell_back);
    state->set_input_name(m.name);
  };

  while (!stop.load()) {
    bool rebuild = false;
    bool switch_now = false;
    const auto note = [&](WatchEvent e) {
      if (e == WatchEvent::ServiceRestarted) {
        rebuild = true;
      } else if (e == WatchEvent::DefaultInput) {
        if (!target.picked) {
          rebuild = true;
        } else if (live && live->fell_back) {
          switch_now = true;
        }
      }
    };
    auto got = watch.events().recv_for(static_cast<std::uint64_t>(restart::kPollStep.count()), t);
    if (got.status == chan::RecvStatus::Disconnected) {
      t.sleep_ms(static_cast<std::uint64_t>(restart::kPollStep.count()));
    } else if (got.status == chan::RecvStatus::Value) {
      note(*got.value);
      for (auto more = watch.events().try_recv(); more.status == chan::RecvStatus::Value;
           more = watch.events().try_recv()) {
        note(*more.value);
      }
    }
    if (given_up) {
      pending_switch = pending_switch || switch_now;
      continue;
    }
    if (live && live->fell_back && t.now_ms() >= retry_at) {
      retry_at = t.now_ms() + backoff_s * 1000;
      switch_now = true;
    }
    pending_switch = pending_switch || switch_now;

    if (!rebuild && live) rebuild = live->failed->load() || (live->rate_watch && live->rate_watch->really_changed());
    if (rebuild) {
      const auto begun = coordinator->begin();
      if (!begun) continue;
      worker::teardown("microphone", std::move(live));
      live = nullptr;
      auto open = std::make_shared<restart::StartRoutine<Live>>(
          [hw = env.hw, platform = env.platform, menv, target = target, sink = sink, meter = meter,
           clock = env.clock]() -> restart::StartResult<Live> {
            if (target.picked) {
              if (input_device_available(*hw, *platform, *target.picked)) {
                return open_mic(menv, target.picked, false, sink, true, meter, clock);
              }
              return open_mic(menv, std::nullopt, true, sink, true, meter, clock);
            }
            return open_mic(menv, std::nullopt, false, sink, true, meter, clock);
          });
      auto outcome = restart::run_restart_cycle<Live>(open, *coordinator, stop, env.policy.attempt_deadline, *begun);
      switch (outcome.kind) {
        case restart::CycleOutcome<Live>::Kind::Rebuilt:
          state->restarts.fetch_add(1);
          live = std::move(*outcome.source);
          adopt(*live);
          backoff_s = kBackoffStartS;
          retry_at = t.now_ms() + kBackoffStartS * 1000;
          break;
        case restart::CycleOutcome<Live>::Kind::GaveUp:
          base::log::error(kLogTarget, "microphone gave up: {}", restart::debug_text(outcome.reason));
          state->gave_up.store(true);
          given_up = true;
          break;
        case restart::CycleOutcome<Live>::Kind::Stopped: return worker::teardown("microphone", std::move(live));
      }
      continue;
    }

    if (!pending_switch || !live) continue;
    if (t.now_ms() < earliest_switch) continue;
    pending_switch = false;

    std::optional<restart::MicTarget> next;
    if (target.picked) {
      if (input_device_available(*env.hw, *env.platform, *target.picked)) {
        if (live->id != target.picked) next = target;
      } else {
        const auto def = mac::inputs::live::default_input_id(*env.hw, hidden_of(*env.platform));
        if (def && live->id != def) next = restart::MicTarget::default_input();
      }
    }
    if (!next) {
      retry_at = t.now_ms() + backoff_s * 1000;
      continue;
    }
    base::log::info(kLogTarget, "microphone: moving to {} while the current one keeps recording",
                    restart::debug_text(*next));
    auto swap = restart::make_before_break<Live>(
        std::move(live),
        [menv, next = *next, sink = sink, meter = meter, clock = env.clock]() -> restart::StartResult<Live> {
          return open_mic(menv, next.picked, !next.picked.has_value(), sink, false, meter, clock);
        },
        stop);
    switch (swap.kind) {
      case restart::SwapResult<Live>::Kind::Swapped:
        swap.old->deliver->store(false);
        (*swap.fresh)->deliver->store(true);
        worker::teardown("microphone", std::move(swap.old));
        state->restarts.fetch_add(1);
        live = std::move(*swap.fresh);
        adopt(*live);
        earliest_switch = t.now_ms();
        backoff_s = kBackoffStartS;
        retry_at = t.now_ms() + kBackoffStartS * 1000;
        break;
      case restart::SwapResult<Live>::Kind::Kept:
        live = std::move(swap.old);
        earliest_switch = t.now_ms() + backoff_s * 1000;
        backoff_s = std::min<std::uint64_t>(backoff_s, 15) * 2;
        retry_at = t.now_ms() + backoff_s * 1000;
        break;
      case restart::SwapResult<Live>::Kind::Stopped:
        live = std::move(swap.old);
        return worker::teardown("microphone", std::move(live));
    }
  }
  worker::teardown("microphone", std::move(live));
}

StreamMicCapture::StreamMicCapture(MicSourceEnv env) : env_(std::move(env)) {
  meter_ = std::make_shared<health::SourceMeter>();
  state_ = std::make_shared<worker::SourceState>();
}

StreamMicCapture::~StreamMicCapture() { stop(); }

std::expected<void, CaptureError> StreamMicCapture::start(std::optional<std::string> device_id, ChunkSink sink) {
  if (worker_) return std::unexpected(CaptureError::start_failed("already running"));
  auto meter = std::make_shared<health::SourceMeter>();
  auto state = std::make_shared<worker::SourceState>();
  auto shared = std::make_shared<pump::SharedSink>(std::move(sink));
  {
    std::lock_guard lock(run_mu_);
    meter_ = meter;
    state_ = state;
    sink_ = shared;
  }
  const auto fail = [&](CaptureError e) -> std::expected<void, CaptureError> {
    state->gave_up.store(true);
    worker::close_sink(run_mu_, sink_);
    return std::unexpected(std::move(e));
  };
  const restart::MicTarget target =
      device_id ? restart::MicTarget::picked_device(*device_id) : restart::MicTarget::default_input();
  const MicEnv menv{env_.host, env_.platform};
  auto first = restart::run_bounded<Live>(
      "the microphone", [menv, target, shared, meter, clock = env_.clock]() -> restart::StartResult<Live> {
        auto opened = open_mic(menv, target.picked, false, shared, true, meter, clock);
        if (!opened && target.picked && opened.error().kind() == CaptureError::Kind::MicrophoneMissing) {
          base::log::warn(restart::kLogTarget, "microphone {} is not connected: recording the system default until it is",
                          opened.error().detail());
          return open_mic(menv, std::nullopt, true, shared, true, meter, clock);
        }
        return opened;
      });
  if (!first) return fail(std::move(first.error()));

  state->fell_back.store((*first)->fell_back);
  state->set_input_name((*first)->name);
  auto coordinator = std::make_shared<restart::RestartCoordinator>(env_.policy);
  coordinator->set_running();
  auto w = std::make_shared<MicWorker>(MicWorker{env_, target, shared, meter, state, coordinator});
  auto live = std::make_shared<Live>(std::move(*first));
  try {
    worker_.emplace(worker::spawn("movrel-mic-worker", coordinator,
                                  [w, live](const std::atomic<bool>& stop) { w->run(std::move(*live), stop); }));
  } catch (const std::system_error& e) {
    live->reset();
    return fail(CaptureError::start_failed(fmt::format("no thread for the microphone: {}", e.code().message())));
  }
  return {};
}

void StreamMicCapture::stop() {
  worker::stop_run(worker_, run_mu_, state_, sink_, kLogTarget, "microphone");
}

SourceHealth StreamMicCapture::health() const {
  std::lock_guard lock(run_mu_);
  return worker::health_of(*env_.clock, *meter_, *state_);
}

bool StreamMicCapture::fell_back() const {
  if (!worker_) return false;
  std::lock_guard lock(run_mu_);
  return state_->fell_back.load();
}

std::optional<std::string> StreamMicCapture::input_name() const {
  if (!worker_) return std::nullopt;
  std::lock_guard lock(run_mu_);
  return state_->input_name();
}

}  // namespace movrel_desktop_lib::capture::stream_mic
