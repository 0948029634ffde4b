// Call ends, continuation across a short break, the maximum length, sleep and wake.
#include <algorithm>

#include "session/machine.hpp"

namespace movrel_desktop_lib::session::machine {

using api::types::GapReason;

namespace {

bool identity_passes(const std::optional<detect::rules::MeetingRef>& recorded, const DetectedCall& call) {
  return !recorded || !call.meeting || detect::rules::same_meeting(*recorded, *call.meeting);
}

bool has_key(const std::optional<std::string>& key) { return key && !key->empty(); }

// Whether `call` is the recorded call's meeting, and whether it came with a switch of application
// or surface. Title keys conflict when both are present, not empty and different.
std::optional<bool> same_meeting_switch(const std::optional<DetectedCall>& recorded, const DetectedCall& call) {
  if (!recorded || !identity_passes(recorded->meeting, call)) return std::nullopt;
  const bool conflict = has_key(recorded->title_key) && has_key(call.title_key) && *recorded->title_key != *call.title_key;
  if (recorded->app == call.app && recorded->surface == call.surface && !conflict) return false;
  if (has_key(recorded->title_key) && has_key(call.title_key) && !conflict) return true;
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<DetectedCall, bool>> continuation(std::span<const DetectedCall> candidates,
                                                          const std::optional<DetectedCall>& recorded) {
  if (candidates.empty() || !recorded) return std::nullopt;
  const std::optional<std::string> key = has_key(recorded->title_key) ? recorded->title_key : std::nullopt;
  auto title_passes = [&](const DetectedCall& c) { return !key || !has_key(c.title_key) || *c.title_key == *key; };
  for (const auto& c : candidates) {
    if (c.app == recorded->app && c.surface == recorded->surface && title_passes(c) &&
        identity_passes(recorded->meeting, c)) {
      return std::pair{c, true};
    }
  }
  if (!key) return std::nullopt;
  for (const auto& c : candidates) {
    if (identity_passes(recorded->meeting, c) && c.title_key == key) return std::pair{c, false};
  }
  return std::nullopt;
}

void Session::recorded_call_ended(Rec rec, std::uint64_t at, bool final, Commands& out) {
  const std::uint64_t e = end_offset(rec.facts, at);
  close_pause(rec.facts, e);
  rec.facts.call_ended_ms = e;
  out.push_back(SessionCommand::Cut{e});
  out.push_back(SessionCommand::StopCapture{});
  if (final) {
    finish(std::move(rec.facts), e, out);
    return;
  }
  const std::uint64_t origin = rec.facts.origin_mono_ms;
  settle_ending(std::move(rec), plus_ms(e, origin), out);
}

void Session::settle_ending(Rec rec, std::uint64_t ended_mono, Commands& out) {
  std::vector<DetectedCall> candidates;
  for (const auto& c : calls) {
    auto s = std::find_if(started.begin(), started.end(), [&](const auto& e) { return e.first == c.app_key; });
    if (s != started.end() && plus_ms(s->second, kContinueWindowMs) >= ended_mono) candidates.push_back(c);
  }
  const std::uint64_t from = since_ms(ended_mono, rec.facts.origin_mono_ms);
  if (auto hit = continuation(candidates, rec.call)) {
    const std::uint64_t to = std::max(from, since_ms(now_mono, rec.facts.origin_mono_ms));
    resume(std::move(rec), std::move(hit->first), from, to, GapReason::AppSwitch, !hit->second, out);
    return;
  }
  for (auto& c : candidates) {
    if (decide(c) != Decision::None) {
      finish(std::move(rec.facts), from, out);
      consider_start(std::move(c), out);
      return;
    }
  }
  phase = Ending{std::move(rec), ended_mono};
}

void Session::resume(Rec rec, DetectedCall call, std::uint64_t from, std::uint64_t to, GapReason cause,
                     bool app_switch, Commands& out) {
  auto& f = rec.facts;
  if (f.account_user_id != env.account_user_id) {
    finish(std::move(f), from, out);
    consider_start(std::move(call), out);
    return;
  }
  if (to >= kMaxLengthMs) {
    finish_and_start_next(std::move(rec), from, std::move(call), out);
    return;
  }
  if (app_switch) f.app_switches.push_back({to, call.app, call.surface});
  f.call_ended_ms.reset();
  if (call.title_key) f.title_key = call.title_key;
  f.gaps.push_back({std::min(from, to), to, cause});
  if (f.paused) f.pause_open = to;
  out.push_back(SessionCommand::Resume{to});
  if (f.paused) out.push_back(SessionCommand::SetPaused{to, true});
  out.push_back(SessionCommand::StartCapture{f.tracks, CaptureTarget{call.app_key, call.pid}});
  if (!f.app_id) f.app_id = call.app_key;
  f.current_call = meta::CurrentCall{call.app, call.surface, call.app_key};
  rec.call = std::move(call);
  rec.muted.reset();
  phase = Recording{std::move(rec)};
}

void Session::finish_and_start_next(Rec rec, std::uint64_t end, std::optional<DetectedCall> call, Commands& out) {
  const bool same_account = rec.facts.account_user_id == env.account_user_id;
  const bool was_private = rec.facts.is_private;
  const bool was_paused = rec.facts.paused;
  const auto trigger = rec.facts.trigger;
  finish(std::move(rec.facts), end, out);
  if (!same_account) {
    start_detected(out);
    return;
  }
  private_next = was_private;
  const bool started_new = start(trigger, std::move(call), out);
  private_next = false;
  if (auto* next = std::get_if<Recording>(&phase); started_new && was_paused && next) {
    next->rec.facts.paused = true;
    next->rec.facts.pause_open = 0;
    out.push_back(SessionCommand::SetPaused{0, true});
  }
}

void Session::call_started_while_ending(Ending ending, DetectedCall call, Commands& out) {
  const auto same = same_meeting_switch(ending.rec.call, call);
  const std::uint64_t from = since_ms(ending.since, ending.rec.facts.origin_mono_ms);
  if (same && since_ms(now_mono, ending.since) < kEndingWaitMs) {
    const std::uint64_t to = since_ms(now_mono, ending.rec.facts.origin_mono_ms);
    resume(std::move(ending.rec), std::move(call), from, to, GapReason::AppSwitch, *same, out);
    return;
  }
  finish(std::move(ending.rec.facts), from, out);
  consider_start(std::move(call), out);
}

void Session::call_started_while_waiting(Waiting waiting, DetectedCall call, Commands& out) {
  if (waiting.deadline) {
    if (auto same = same_meeting_switch(waiting.rec.call, call)) {
      resume(std::move(waiting.rec), std::move(call), waiting.end_ms, waiting.resume_ms, waiting.why, *same, out);
      return;
    }
  }
  phase = std::move(waiting);
}

void Session::tick(Commands& out) {
  expire_ask(out);
  Phase taken = take_phase();
  if (auto* recording = std::get_if<Recording>(&taken)) {
    auto& rec = recording->rec;
    const std::uint64_t d = since_ms(now_mono, rec.facts.origin_mono_ms);
    if (d < kMaxLengthMs) {
      phase = std::move(taken);
      return;
    }
    close_pause(rec.facts, d);
    out.push_back(SessionCommand::Cut{d});
    out.push_back(SessionCommand::StopCapture{});
    auto call = rec.call;
    finish_and_start_next(std::move(rec), d, std::move(call), out);
  } else if (auto* ending = std::get_if<Ending>(&taken)) {
    if (since_ms(now_mono, ending->since) < kEndingWaitMs) {
      phase = std::move(taken);
      return;
    }
    finish(std::move(ending->rec.facts), since_ms(ending->since, ending->rec.facts.origin_mono_ms), out);
    start_detected(out);
  } else if (auto* waiting = std::get_if<Waiting>(&taken)) {
    if (!waiting->deadline && since_ms(now_mono, waiting->since) > kLongSleepMs) {
      phase = std::move(taken);
      on_did_wake(out);
    } else if (waiting->deadline && now_mono >= *waiting->deadline) {
      if (auto hit = continuation(calls, waiting->rec.call)) {
        resume(std::move(waiting->rec), std::move(hit->first), waiting->end_ms, waiting->resume_ms, waiting->why,
               !hit->second, out);
      } else {
        finish(std::move(waiting->rec.facts), waiting->end_ms, out);
        start_detected(out);
      }
    } else {
      phase = std::move(taken);
    }
  } else {
    phase = std::move(taken);
  }
}

void Session::will_sleep(std::uint64_t at, Commands& out) {
  auto* recording = std::get_if<Recording>(&phase);
  if (recording == nullptr) return;
  const std::uint64_t t = std::min(at, now_mono);
  Rec rec = std::move(recording->rec);
  const std::uint64_t e = end_offset(rec.facts, t);
  close_pause(rec.facts, e);
  out.push_back(SessionCommand::Cut{e});
  out.push_back(SessionCommand::StopCapture{});
  phase = Waiting{std::move(rec), std::nullopt, e, t, e, GapReason::Sleep};
}

void Session::on_did_wake(Commands& out) {
  auto* w = std::get_if<Waiting>(&phase);
  if (w == nullptr || w->why != GapReason::Sleep || w->deadline) return;
  Waiting waiting = std::move(*w);
  phase = Idle{};
  const std::uint64_t r = since_ms(now_mono, waiting.rec.facts.origin_mono_ms);
  waiting.resume_ms = r;
  const std::uint64_t slept = since_ms(now_mono, waiting.since);
  if (slept > kLongSleepMs || !waiting.rec.call) {
    calls.clear();
    started.clear();
    finish(std::move(waiting.rec.facts), waiting.end_ms, out);
    return;
  }
  if (slept < kContinueWindowMs) {
    if (auto hit = continuation(calls, waiting.rec.call)) {
      resume(std::move(waiting.rec), std::move(hit->first), waiting.end_ms, r, GapReason::Sleep, !hit->second, out);
      return;
    }
  }
  waiting.deadline = plus_ms(now_mono, kGraceMs);
  phase = std::move(waiting);
}

}  // namespace movrel_desktop_lib::session::machine
