#include "runtime/controller_thread.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/log.hpp"

namespace movrel_desktop_lib::runtime {

namespace log = base::log;
using session::machine::SessionEvent;
using Notice = session::controller::Notice;

bool could_start(const SessionEvent& event) {
  if (std::holds_alternative<SessionEvent::CallStarted>(event.v)) return true;
  if (std::holds_alternative<SessionEvent::RecordNow>(event.v)) return true;
  const auto* answer = std::get_if<SessionEvent::AskAnswered>(&event.v);
  return answer && answer->yes;
}

ControllerThread::ControllerThread(std::unique_ptr<session::controller::Controller> controller,
                                   base::Receiver<Msg> rx, ThreadDeps deps)
    : controller_(std::move(controller)), rx_(std::move(rx)), deps_(std::move(deps)) {
  last_tick_ = deps_.clock->mono_ms();
}

void ControllerThread::run() {
  last_tick_ = deps_.clock->mono_ms();
  for (;;) {
    auto got = rx_.recv_for(kReceiveWait, *deps_.timing);
    if (!got && got.error() == base::RecvError::closed) break;
    pass(got ? std::optional<Msg>(std::move(*got)) : std::nullopt);
  }
  controller_.reset();
}

void ControllerThread::pass(std::optional<Msg> msg) {
  // The reply senders are kept outside the guarded part so a pass that throws still answers them.
  std::optional<base::oneshot::Sender<std::monostate>> sync;
  std::optional<base::oneshot::Sender<update::InstallGate>> probe;
  if (msg) {
    if (auto* s = std::get_if<Msg::Sync>(&msg->v)) {
      sync = std::move(s->reply);
      msg.reset();
    } else if (auto* g = std::get_if<Msg::GateProbe>(&msg->v)) {
      probe = std::move(g->reply);
      msg.reset();
    }
  }
  if (!stopped_) {
    try {
      release_deferred();
      if (probe) {
        (void)probe->send(gate_answer());
        probe.reset();
      }
      const bool tick_now = msg && std::holds_alternative<Msg::TickNow>(msg->v);
      if (msg) carry_out(std::move(*msg));
      settle(tick_now);
    } catch (const std::exception& e) {
      log::error(kTarget, "the recording controller panicked: it is stopped until the app restarts");
      log::error(kTarget, "{}", e.what());
      on_panic();
    } catch (...) {
      log::error(kTarget, "the recording controller panicked: it is stopped until the app restarts");
      on_panic();
    }
  }
  if (probe) (void)probe->send(gate_answer());
  if (sync) (void)sync->send(std::monostate{});
}

update::InstallGate ControllerThread::gate_answer() const {
  update::InstallGate answer;
  if (stopped_) return answer;
  const auto& session = controller_->session();
  answer.recording = session.view();
  answer.session_unsettled = std::holds_alternative<session::machine::Ending>(session.phase) ||
                             std::holds_alternative<session::machine::Waiting>(session.phase);
  answer.audio_test = deps_.first_run_test && deps_.first_run_test->load();
  return answer;
}

void ControllerThread::release_deferred() {
  if (deferred_.empty() || (gate_ && gate_())) return;
  auto items = std::exchange(deferred_, {});
  for (auto& item : items) {
    if (std::holds_alternative<Msg::Launch>(item)) {
      launch();
    } else if (std::holds_alternative<TakeUp>(item)) {
      take_up();
    } else {
      on_event(std::move(std::get<SessionEvent>(item)));
    }
  }
}

void ControllerThread::launch() {
  if (gate_ && gate_()) {
    log::info(kTarget, "a recording start waits for the update install");
    deferred_.emplace_back(Msg::Launch{});
    return;
  }
  controller_->launch();
}

void ControllerThread::change(Msg::PrefsChanged prefs) {
  controller_->set_prefs(
      {prefs.settings.mode, prefs.settings.paused_until, prefs.settings.known, std::move(prefs.settings.owner)});
  take_up();
}

void ControllerThread::change(Msg::AccountChanged account) {
  controller_->set_env(std::move(account.env));
  take_up();
}

void ControllerThread::take_up() {
  if (!controller_->session().take_up_due()) return;
  if (gate_ && gate_()) {
    const bool held = std::ranges::any_of(deferred_, [](const Deferred& d) { return std::holds_alternative<TakeUp>(d); });
    if (held) return;
    log::info(kTarget, "a recording start waits for the update install");
    deferred_.emplace_back(TakeUp{});
    return;
  }
  controller_->take_up();
}

void ControllerThread::on_event(SessionEvent event) {
  if (could_start(event) && gate_ && gate_()) {
    log::info(kTarget, "a recording start waits for the update install");
    deferred_.emplace_back(std::move(event));
    return;
  }
  if (const auto* ended = std::get_if<SessionEvent::CallEnded>(&event.v)) {
    std::erase_if(deferred_, [&](const Deferred& d) {
      const auto* e = std::get_if<SessionEvent>(&d);
      const auto* started = e ? std::get_if<SessionEvent::CallStarted>(&e->v) : nullptr;
      return started && started->call.app_key == ended->app_key;
    });
  }
  if (std::holds_alternative<SessionEvent::RecordNow>(event.v)) published_.recording_problem = false;
  controller_->handle(std::move(event));
}

void ControllerThread::carry_out(Msg msg) {
  std::visit(
      [&](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Msg::Event>) {
          on_event(std::move(m.event));
        } else if constexpr (std::is_same_v<M, Msg::SetMicDevice>) {
          controller_->set_mic_device(std::move(m.device_id));
        } else if constexpr (std::is_same_v<M, Msg::AccountChanged>) {
          change(std::move(m));
        } else if constexpr (std::is_same_v<M, Msg::MeetingClosed>) {
          controller_->meeting_closed(m.local_id);
        } else if constexpr (std::is_same_v<M, Msg::PrefsChanged>) {
          change(std::move(m));
        } else if constexpr (std::is_same_v<M, Msg::Launch>) {
          launch();
        } else if constexpr (std::is_same_v<M, Msg::TickNow>) {
          // settle ticks and re-reads the disk for this message
        } else if constexpr (std::is_same_v<M, Msg::SetGate>) {
          gate_ = std::move(m.gate);
        }
        // Sync and GateProbe never get here: pass takes their replies first.
      },
      std::move(msg.v));
}

void ControllerThread::settle(bool tick_now) {
  const std::uint64_t now = deps_.clock->mono_ms();
  if (tick_now || now - std::min(now, last_tick_) >= kTickEveryMs) {
    controller_->tick();
    last_tick_ = now;
  }
  if (tick_now) disk_checked_at_.reset();

  const auto view = controller_->session().view();
  if (view && view->local_id != last_local_id_) {
    published_.mic_gave_up = published_.call_audio_missing = published_.mute_unread = false;
    published_.mute_needs_accessibility = published_.recording_problem = false;
    if (deps_.recent) deps_.recent->recording_started();
  }
  take_notices();
  if (view) {
    last_local_id_ = view->local_id;
  } else {
    published_.mic_gave_up = published_.call_audio_missing = false;
  }
  if (published_.mute_needs_accessibility && deps_.accessibility_ok && deps_.accessibility_ok()) {
    published_.mute_needs_accessibility = false;
  }
  if (!disk_checked_at_ || now - std::min(now, *disk_checked_at_) >= kDiskEveryMs) {
    disk_checked_at_ = now;
    const auto free = deps_.free_disk ? deps_.free_disk() : std::nullopt;
    published_.disk_low = free && *free < kDiskLowBytes;
  }
  if (view) {
    published_.mic_fell_back = controller_->capturing() && controller_->mic().fell_back();
    published_.call_audio_denied = deps_.call_denied && deps_.call_denied();
  } else {
    published_.mic_fell_back = published_.call_audio_denied = false;
  }
  published_.view = view;
  published_.ask = controller_->session().pending_ask;
  publish();
}

void ControllerThread::take_notices() {
  for (const auto& n : controller_->take_notices()) {
    switch (n.kind) {
      case Notice::Kind::StartFailed:
      case Notice::Kind::WriterFailed:
      case Notice::Kind::PieceMissing: published_.recording_problem = true; break;
      case Notice::Kind::CallAudioMissing: published_.call_audio_missing = true; break;
      case Notice::Kind::MicGaveUp: published_.mic_gave_up = true; break;
      case Notice::Kind::MuteUnread:
        if (deps_.accessibility_ok && !deps_.accessibility_ok()) {
          published_.mute_needs_accessibility = true;
        } else {
          published_.mute_unread = true;
        }
        break;
      case Notice::Kind::DiskLow: published_.disk_low = true; break;
    }
  }
}

void ControllerThread::publish() {
  {
    std::lock_guard lock(deps_.published->mu);
    if (deps_.published->value == published_) return;
    deps_.published->value = published_;
  }
  deps_.changed->notify();
}

void ControllerThread::on_panic() {
  try {
    controller_->abort();
  } catch (...) {
    log::error(kTarget, "the capture could not be stopped cleanly after the panic");
  }
  stopped_ = true;
  published_ = Published{};
  published_.stopped = true;
  publish();
}

}  // namespace movrel_desktop_lib::runtime
