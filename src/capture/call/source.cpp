#include "capture/call/source.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "capture/device_watch.hpp"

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

namespace {

// The worker's passes over one live tap session. Each pass takes in the device changes, then
// decides whether the tap is rebuilt: the output moved, the audio service restarted, the
// application's processes changed and re-targeting failed, or the tap fell quiet while its
// application plays.
class CallLoop {
 public:
  CallLoop(const CallWorker& w, Live& session)
      : w_(w), session_(session), t_(*w.env.timing), quiet_check_at_(t_.now_ms() + kQuietCheckMs) {}

  void run(device_watch::DeviceWatch& watch, const std::atomic<bool>& stop) {
    while (!stop.load()) {
      Changes changes;
      watch.poll(t_, [&](WatchEvent e) { note(e, changes); });
      if (given_up_ || !session_) continue;
      bool rebuild = output_moved(changes);
      check_first_delivery();
      rebuild = processes_moved() || rebuild;
      rebuild = went_quiet() || rebuild;
      if (rebuild && !rebuilt(stop)) return;
    }
  }

 private:
  struct Changes {
    bool output = false;
    bool service_restarted = false;
  };

  void note(WatchEvent e, Changes& changes) {
    switch (e) {
      case WatchEvent::DefaultOutput: changes.output = true; break;
      case WatchEvent::Processes: recheck_at_ = t_.now_ms() + kRecheckMs; break;
      case WatchEvent::ServiceRestarted: changes.service_restarted = true; break;
      case WatchEvent::DefaultInput: break;
    }
  }

  // A restarted service took every object with it; a new default output needs a new aggregate.
  bool output_moved(const Changes& changes) {
    if (changes.service_restarted) {
      session_->forget_objects();
      return true;
    }
    if (!changes.output) return false;
    const auto now_uid = tap::default_output_uid(*w_.env.hw);
    return !now_uid || !session_->output_uid() || *now_uid != *session_->output_uid();
  }

  // The rate labelled at creation is checked once against the rate measured at the first delivery.
  void check_first_delivery() {
    if (session_->first_seen || !session_->stats()->last_push()) return;
    session_->first_seen = true;
    const std::uint64_t first = session_->first_callback();
    base::log::debug(kLogTarget, "call audio: first callback had {} buffer(s), {} channel(s)", first >> 32,
                     first & 0xFFFF'FFFFu);
    const auto agg = session_->raw().aggregate;
    if (!agg) return;
    const auto measured = w_.env.hw->actual_sample_rate(*agg);
    if (!measured) return;
    const std::uint32_t in_use = session_->rate();
    const auto snapped = rate::snap_measured_rate(*measured);
    if (!snapped) {
      base::log::warn(kLogTarget, "call audio: measured rate {:.1f} Hz is no standard rate, keeping {} Hz", *measured,
                      in_use);
    } else if (*snapped != in_use) {
      base::log::warn(kLogTarget, "call audio: measured rate {} Hz differs from the {} Hz read at creation, using {}",
                      *measured, in_use, *snapped);
      session_->set_rate(*snapped);
    }
  }

  // A short while after the process list changed, the tap follows the application's processes.
  bool processes_moved() {
    if (!recheck_at_ || t_.now_ms() < *recheck_at_) return false;
    recheck_at_.reset();
    auto plan = process_tree::live_plan(*w_.env.hw, *w_.env.procs, w_.target);
    if (sorted(plan.processes) == sorted(session_->plan().processes)) return false;
    base::log::info(kLogTarget, "call audio: {} process(es) now ({} before), re-targeting the tap",
                    plan.processes.size(), session_->plan().processes.size());
    if (auto r = session_->retarget(std::move(plan)); !r) {
      base::log::warn(kLogTarget, "call audio: re-target failed, rebuilding: {}", r.error().message());
      return true;
    }
    return false;
  }

  // Once a second: is the target playing (the denied detector follows it), and has the tap been
  // quiet for more than three seconds while it plays?
  bool went_quiet() {
    if (t_.now_ms() < quiet_check_at_) return false;
    quiet_check_at_ = t_.now_ms() + kQuietCheckMs;
    const bool playing = target_playing();
    const std::uint64_t now = w_.env.clock->mono_ms();
    w_.denied->note_playing(playing, now);
    const auto last = session_->stats()->last_push();
    const bool quiet = last && (now > *last ? now - *last : 0) >= kQuietAfterMs;
    if (!playing || !quiet) return false;
    base::log::warn(kLogTarget, "call audio: the tap went quiet while its app plays, rebuilding");
    return true;
  }

  bool target_playing() const {
    const auto procs = process_tree::list_audio_procs(*w_.env.hw);
    const std::int32_t own = w_.env.procs->own_pid();
    const auto& plan = session_->plan();
    const auto listed = [&](ca::ObjectId o) { return std::ranges::find(plan.processes, o) != plan.processes.end(); };
    return std::ranges::any_of(procs, [&](const process_tree::AudioProc& p) {
      if (!p.running_output) return false;
      return plan.exclude ? (!listed(p.object) && p.pid != own) : listed(p.object);
    });
  }

  // False when the run was stopped during the rebuild.
  bool rebuilt(const std::atomic<bool>& stop) {
    const auto begun = w_.coordinator->begin();
    if (!begun) return true;
    worker::teardown("call tap", std::move(session_));
    session_ = nullptr;
    auto outcome =
        restart::run_restart_cycle<Live>(w_.rebuild(), *w_.coordinator, stop, w_.env.policy.attempt_deadline, *begun, t_);
    switch (outcome.kind) {
      case restart::CycleOutcome<Live>::Kind::Rebuilt:
        w_.state->restarts.fetch_add(1);
        session_ = std::move(*outcome.source);
        quiet_check_at_ = t_.now_ms() + kQuietCheckMs;
        return true;
      case restart::CycleOutcome<Live>::Kind::GaveUp:
        base::log::error(kLogTarget, "call audio gave up: {}", restart::debug_text(outcome.reason));
        // Settled first: whoever sees the give-up also sees the final verdict.
        w_.denied->settle(w_.env.clock->mono_ms());
        w_.state->gave_up.store(true);
        given_up_ = true;
        return true;
      case restart::CycleOutcome<Live>::Kind::Stopped: return false;
    }
    return false;
  }

  const CallWorker& w_;
  Live& session_;
  base::timing::Timing& t_;
  std::uint64_t quiet_check_at_;
  std::optional<std::uint64_t> recheck_at_;
  bool given_up_ = false;
};

}  // namespace

void CallWorker::run(Live session, const std::atomic<bool>& stop) {
  try {
    device_watch::DeviceWatch watch(env.hw,
                                    {WatchEvent::DefaultOutput, WatchEvent::Processes, WatchEvent::ServiceRestarted});
    CallLoop(*this, session).run(watch, stop);
  } catch (...) {
    base::log::error(kLogTarget, "call audio: the worker panicked; the call track is lost");
    denied->settle(env.clock->mono_ms());
    state->gave_up.store(true);
  }
  worker::teardown("call tap", std::move(session));
}

MacCallCapture::MacCallCapture(CallEnv env)
    : env_(std::move(env)), denied_(std::make_shared<health::DeniedDetector>(std::make_shared<health::SourceMeter>())) {}

MacCallCapture::~MacCallCapture() { stop(); }

std::expected<void, CaptureError> MacCallCapture::start(const CallTarget& target, ChunkSink sink) {
  if (run_.running()) return std::unexpected(CaptureError::start_failed("already running"));
  const auto run = run_.begin(std::move(sink));
  auto denied = std::make_shared<health::DeniedDetector>(run.meter);
  {
    std::lock_guard lock(denied_mu_);
    denied_ = denied;
  }
  auto first = restart::run_bounded<Live>(
      "the call tap", [env = env_, target, mute = mute_behavior_, sink = run.sink, meter = run.meter]() -> restart::StartResult<Live> {
        auto plan = process_tree::live_plan(*env.hw, *env.procs, target);
        return tap::TapSession::start(env.hw, std::move(plan), mute, sink, meter, env.clock);
      });
  if (!first) return std::unexpected(run_.fail(std::move(first.error())));

  auto coordinator = std::make_shared<restart::RestartCoordinator>(env_.policy);
  coordinator->set_running();
  auto w = std::make_shared<CallWorker>(
      CallWorker{env_, mute_behavior_, target, run.sink, run.meter, run.state, denied, coordinator});
  auto session = std::make_shared<Live>(std::move(*first));
  auto launched = run_.launch("movrel-call-tap", coordinator,
                              [w, session](const std::atomic<bool>& stop) { w->run(std::move(*session), stop); });
  if (!launched) worker::teardown("call tap", std::move(*session));
  return launched;
}

void MacCallCapture::stop() { run_.stop(); }

SourceHealth MacCallCapture::health() const { return run_.health(*env_.clock); }

std::shared_ptr<const health::DeniedDetector> MacCallCapture::denied_detector() const {
  std::lock_guard lock(denied_mu_);
  return denied_;
}

bool MacCallCapture::denied_now() const { return denied_detector()->denied(env_.clock->mono_ms()); }

}  // namespace movrel_desktop_lib::capture::mac::live
