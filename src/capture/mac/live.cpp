#include "capture/mac/live.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "capture/mac/device_watch.hpp"

namespace movrel_desktop_lib::capture::mac::live {

using restart::WatchEvent;

namespace {
constexpr std::uint64_t kQuietCheckMs = 1'000;
constexpr std::uint64_t kRecheckMs = 250;
constexpr std::uint64_t kQuietAfterMs = 3'001;
}  // namespace

std::vector<ca::ObjectId> sorted(std::vector<ca::ObjectId> ids) {
  std::ranges::sort(ids);
  return ids;
}

std::shared_ptr<restart::StartRoutine<Live>> CallWorker::rebuild() const {
  return std::make_shared<restart::StartRoutine<Live>>(
      [env = env, target = target, mute = mute_behavior, sink = sink, meter = meter]() -> restart::StartResult<Live> {
        auto plan = process_tree::live_plan(*env.hw, *env.procs, target);
        return tap::TapSession::start(env.hw, std::move(plan), mute, sink, meter, env.clock);
      });
}

void CallWorker::run(Live session, const std::atomic<bool>& stop) {
  try {
    passes(session, stop);
  } catch (...) {
    base::log::error(kLogTarget, "call audio: the worker panicked; the call track is lost");
    state->gave_up.store(true);
    denied->settle(env.clock->mono_ms());
  }
}

void CallWorker::passes(Live& session, const std::atomic<bool>& stop) {
  auto& t = timing::real();
  device_watch::DeviceWatch watch(env.hw, {WatchEvent::DefaultOutput, WatchEvent::Processes, WatchEvent::ServiceRestarted});
  std::uint64_t quiet_check_at = t.now_ms() + kQuietCheckMs;
  std::optional<std::uint64_t> recheck_at;
  bool given_up = false;
  const auto end = [&] { worker::teardown("call tap", std::move(session)); };

  for (;;) {
    if (stop.load()) return end();

    bool output_changed = false;
    bool service_restarted = false;
    const auto note = [&](WatchEvent e) {
      switch (e) {
        case WatchEvent::DefaultOutput: output_changed = true; break;
        case WatchEvent::Processes: recheck_at = t.now_ms() + kRecheckMs; break;
        case WatchEvent::ServiceRestarted: service_restarted = true; break;
        case WatchEvent::DefaultInput: break;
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

    if (given_up || !session) continue;

    bool needs_rebuild = false;
    if (service_restarted) {
      session->forget_objects();
      needs_rebuild = true;
    } else if (output_changed) {
      const auto now_uid = tap::default_output_uid(*env.hw);
      if (!now_uid || !session->output_uid() || *now_uid != *session->output_uid()) needs_rebuild = true;
    }

    if (!session->first_seen && session->stats()->last_push()) {
      session->first_seen = true;
      const std::uint64_t first = session->first_callback();
      base::log::debug(kLogTarget, "call audio: first callback had {} buffer(s), {} channel(s)", first >> 32,
                       first & 0xFFFF'FFFFu);
      if (const auto agg = session->raw().aggregate) {
        if (const auto measured = env.hw->actual_sample_rate(*agg)) {
          const std::uint32_t in_use = session->rate();
          const auto snapped = rate::snap_measured_rate(*measured);
          if (!snapped) {
            base::log::warn(kLogTarget, "call audio: measured rate {:.1f} Hz is no standard rate, keeping {} Hz",
                            *measured, in_use);
          } else if (*snapped != in_use) {
            base::log::warn(kLogTarget, "call audio: measured rate {} Hz differs from the {} Hz read at creation, using {}",
                            *measured, in_use, *snapped);
            session->set_rate(*snapped);
          }
        }
      }
    }

    if (recheck_at && t.now_ms() >= *recheck_at) {
      recheck_at.reset();
      auto plan = process_tree::live_plan(*env.hw, *env.procs, target);
      if (sorted(plan.processes) != sorted(session->plan().processes)) {
        base::log::info(kLogTarget, "call audio: {} process(es) now ({} before), re-targeting the tap",
                        plan.processes.size(), session->plan().processes.size());
        if (auto r = session->retarget(std::move(plan)); !r) {
          base::log::warn(kLogTarget, "call audio: re-target failed, rebuilding: {}", r.error().message());
          needs_rebuild = true;
        }
      }
    }

    if (t.now_ms() >= quiet_check_at) {
      quiet_check_at = t.now_ms() + kQuietCheckMs;
      const auto procs = process_tree::list_audio_procs(*env.hw);
      const std::int32_t own = env.procs->own_pid();
      const auto& plan = session->plan();
      const auto listed = [&](ca::ObjectId o) { return std::ranges::find(plan.processes, o) != plan.processes.end(); };
      const bool playing = std::ranges::any_of(procs, [&](const process_tree::AudioProc& p) {
        if (!p.running_output) return false;
        return plan.exclude ? (!listed(p.object) && p.pid != own) : listed(p.object);
      });
      const std::uint64_t now = env.clock->mono_ms();
      denied->note_playing(playing, now);
      const auto last = session->stats()->last_push();
      const bool quiet = last && (now > *last ? now - *last : 0) >= kQuietAfterMs;
      if (playing && quiet) {
        base::log::warn(kLogTarget, "call audio: the tap went quiet while its app plays, rebuilding");
        needs_rebuild = true;
      }
    }

    if (!needs_rebuild) continue;
    const auto begun = coordinator->begin();
    if (!begun) continue;
    worker::teardown("call tap", std::move(session));
    session = nullptr;
    auto outcome = restart::run_restart_cycle<Live>(rebuild(), *coordinator, stop, env.policy.attempt_deadline, *begun);
    switch (outcome.kind) {
      case restart::CycleOutcome<Live>::Kind::Rebuilt:
        state->restarts.fetch_add(1);
        session = std::move(*outcome.source);
        quiet_check_at = t.now_ms() + kQuietCheckMs;
        break;
      case restart::CycleOutcome<Live>::Kind::GaveUp:
        base::log::error(kLogTarget, "call audio gave up: {}", restart::debug_text(outcome.reason));
        state->gave_up.store(true);
        denied->settle(env.clock->mono_ms());
        given_up = true;
        break;
      case restart::CycleOutcome<Live>::Kind::Stopped: return end();
    }
  }
}

MacCallCapture::MacCallCapture(CallEnv env) : env_(std::move(env)) {
  meter_ = std::make_shared<health::SourceMeter>();
  state_ = std::make_shared<worker::SourceState>();
  denied_ = std::make_shared<health::DeniedDetector>(meter_);
}

MacCallCapture::~MacCallCapture() { stop(); }

std::expected<void, CaptureError> MacCallCapture::start(const CallTarget& target, ChunkSink sink) {
  if (worker_) return std::unexpected(CaptureError::start_failed("already running"));
  auto meter = std::make_shared<health::SourceMeter>();
  auto state = std::make_shared<worker::SourceState>();
  auto denied = std::make_shared<health::DeniedDetector>(meter);
  auto shared = std::make_shared<pump::SharedSink>(std::move(sink));
  {
    std::lock_guard lock(run_mu_);
    meter_ = meter;
    state_ = state;
    denied_ = denied;
    sink_ = shared;
  }
  const auto fail = [&](CaptureError e) -> std::expected<void, CaptureError> {
    state->gave_up.store(true);
    worker::close_sink(run_mu_, sink_);
    return std::unexpected(std::move(e));
  };

  auto first = restart::run_bounded<Live>(
      "the call tap", [env = env_, target, mute = mute_behavior_, shared, meter]() -> restart::StartResult<Live> {
        auto plan = process_tree::live_plan(*env.hw, *env.procs, target);
        return tap::TapSession::start(env.hw, std::move(plan), mute, shared, meter, env.clock);
      });
  if (!first) return fail(std::move(first.error()));

  auto coordinator = std::make_shared<restart::RestartCoordinator>(env_.policy);
  coordinator->set_running();
  auto w = std::make_shared<CallWorker>(CallWorker{env_, mute_behavior_, target, shared, meter, state, denied, coordinator});
  auto session = std::make_shared<Live>(std::move(*first));
  try {
    worker_.emplace(worker::spawn("movrel-call-tap", coordinator,
                                  [w, session](const std::atomic<bool>& stop) { w->run(std::move(*session), stop); }));
  } catch (const std::system_error& e) {
    worker::teardown("call tap", std::move(*session));
    return fail(CaptureError::start_failed(fmt::format("no thread for the call tap: {}", e.code().message())));
  }
  return {};
}

void MacCallCapture::stop() {
  worker::stop_run(worker_, run_mu_, state_, sink_, kLogTarget, "call audio");
}

SourceHealth MacCallCapture::health() const {
  std::lock_guard lock(run_mu_);
  return worker::health_of(*env_.clock, *meter_, *state_);
}

std::shared_ptr<const health::DeniedDetector> MacCallCapture::denied_detector() const {
  std::lock_guard lock(run_mu_);
  return denied_;
}

bool MacCallCapture::denied_now() const { return denied_detector()->denied(env_.clock->mono_ms()); }

}  // namespace movrel_desktop_lib::capture::mac::live
