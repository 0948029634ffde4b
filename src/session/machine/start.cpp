// Keeping the running calls, deciding to record, ask or leave a call, the ask and its answer,
// record-now, and creating a recording.
#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "session/machine.hpp"

namespace movrel_desktop_lib::session::machine {

using api::types::RecordTrigger;

void Session::keep_started(const DetectedCall& call) {
  std::erase_if(calls, [&](const auto& c) { return c.app_key == call.app_key; });
  std::erase_if(started, [&](const auto& s) { return s.first == call.app_key; });
  started.emplace_back(call.app_key, now_mono);
  calls.push_back(call);
}

void Session::keep_ended(const std::string& app_key, Commands& out) {
  std::erase_if(calls, [&](const auto& c) { return c.app_key == app_key; });
  std::erase_if(started, [&](const auto& s) { return s.first == app_key; });
  std::erase_if(suppressions, [&](const auto& s) { return s.key == app_key; });
  if (pending_ask && pending_ask->app_key == app_key) {
    pending_ask.reset();
    private_next = false;
    out.push_back(SessionCommand::HideAsk{});
  }
}

Decision Session::decide(const DetectedCall& call) const {
  const bool suppressed = std::any_of(suppressions.begin(), suppressions.end(), [&](const Suppression& s) {
    return s.key == call.app_key && (!s.until || now_mono < *s.until);
  });
  if (suppressed) return Decision::None;
  if (paused_until && now_wall < *paused_until) return Decision::None;
  if (queue_full || env.account_user_id.empty() || disk_low) return Decision::None;
  switch (mode) {
    case api::types::RecordMode::Auto: return call.ask ? Decision::Ask : Decision::Start;
    case api::types::RecordMode::Ask: return Decision::Ask;
    case api::types::RecordMode::Manual: return Decision::None;
  }
  return Decision::None;
}

Commands Session::apply_settings(api::types::RecordMode new_mode, std::optional<clock::WallTime> new_paused_until,
                                 bool known, const clock::Clock& clock) {
  now_mono = clock.mono_ms();
  now_wall = clock.wall();
  mode = new_mode;
  paused_until = new_paused_until;
  settings_known = known;
  Commands out;
  if (pending_ask && decide(*pending_ask) == Decision::None) {
    pending_ask.reset();
    private_next = false;
    out.push_back(SessionCommand::HideAsk{});
  }
  return out;
}

void Session::apply_env(meta::SessionEnv new_env) {
  if (env.account_user_id.empty() && !new_env.account_user_id.empty()) take_up_armed = true;
  env = std::move(new_env);
}

Commands Session::take_up(const clock::Clock& clock) {
  Commands out;
  if (!take_up_due()) return out;
  take_up_armed = false;
  now_mono = clock.mono_ms();
  now_wall = clock.wall();
  start_detected(out);
  return out;
}

void Session::consider_start(DetectedCall call, Commands& out) {
  switch (decide(call)) {
    case Decision::None: return;
    case Decision::Ask:
      // A newer ask replaces the shown one in the same window: no hide in between.
      pending_ask = call;
      ask_shown_at = now_mono;
      out.push_back(SessionCommand::ShowAsk{std::move(call)});
      return;
    case Decision::Start: start(RecordTrigger::Auto, std::move(call), out); return;
  }
}

bool Session::start(RecordTrigger trigger, std::optional<DetectedCall> call, Commands& out) {
  if (env.account_user_id.empty()) {
    base::log::warn(kTarget, "not recording: nobody is signed in");
    return false;
  }
  if (pending_ask) {
    pending_ask.reset();
    out.push_back(SessionCommand::HideAsk{});
  }
  RecordingFacts f;
  f.local_id = new_id_();
  f.account_user_id = env.account_user_id;
  f.started_at = std::chrono::floor<std::chrono::milliseconds>(now_wall);
  f.origin_mono_ms = now_mono;
  f.trigger = trigger;
  f.is_private = std::exchange(private_next, false);
  f.input_device = env.input_device;
  f.app_version = env.app_version;
  f.os = env.os;
  std::optional<CaptureTarget> target;
  if (call) {
    f.app = call->app;
    f.surface = call->surface;
    f.app_id = call->app_key;
    f.current_call = meta::CurrentCall{call->app, call->surface, call->app_key};
    f.app_label = call->app_label;
    f.window_title = call->title;
    f.title_key = call->title_key;
    f.tracks = {pieces::Track::Mic, pieces::Track::Call};
    target = CaptureTarget{call->app_key, call->pid};
  } else {
    f.app = api::types::CallApp::InPerson;
    f.tracks = {pieces::Track::Mic};
  }
  // Capture first: the controller starts the sources, then persists the facts and queues the meeting.
  out.push_back(SessionCommand::StartCapture{f.tracks, std::move(target)});
  out.push_back(SessionCommand::QueueMeeting{queue::LocalMeeting{f.local_id, f.account_user_id, meta::create_request(f)}});
  phase = Recording{Rec{std::move(f), std::move(call), std::nullopt}};
  return true;
}

void Session::start_detected(Commands& out) {
  if (!std::holds_alternative<Idle>(phase) || pending_ask) return;
  const auto running = calls;
  for (const auto& call : running) {
    if (decide(call) != Decision::None) {
      consider_start(call, out);
      return;
    }
  }
}

void Session::answer(bool yes, Commands& out) {
  if (!pending_ask) return;
  DetectedCall asked = std::move(*pending_ask);
  pending_ask.reset();
  out.push_back(SessionCommand::HideAsk{});
  if (yes) {
    // A low disk blocks every start, this one too: the low-disk stop only fires when the disk turns
    // low, so a recording started while it is low would never be stopped.
    if (is_running(asked.app_key) && std::holds_alternative<Idle>(phase) && !queue_full && !disk_low) {
      start(RecordTrigger::Asked, std::move(asked), out);
    }
  } else {
    suppress(asked.app_key, std::nullopt);
  }
  private_next = false;
}

void Session::record_now(Commands& out) {
  if (env.account_user_id.empty() || disk_low) return;
  Phase taken = take_phase();
  if (std::holds_alternative<Recording>(taken)) {
    phase = std::move(taken);
    return;
  }
  if (auto* ending = std::get_if<Ending>(&taken)) {
    finish(std::move(ending->rec.facts), since_ms(ending->since, ending->rec.facts.origin_mono_ms), out);
  } else if (auto* waiting = std::get_if<Waiting>(&taken)) {
    finish(std::move(waiting->rec.facts), waiting->end_ms, out);
  }
  if (!calls.empty()) {
    start(RecordTrigger::Manual, calls.front(), out);
  } else {
    start(RecordTrigger::InPerson, std::nullopt, out);
  }
}

void Session::expire_ask(Commands& out) {
  if (pending_ask && since_ms(now_mono, ask_shown_at) >= kAskTimeoutMs) {
    pending_ask.reset();
    private_next = false;
    out.push_back(SessionCommand::HideAsk{});
  }
}

}  // namespace movrel_desktop_lib::session::machine
