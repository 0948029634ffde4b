// The frame of event handling, the view, the note operations and the rules the topics share.
#include <algorithm>

#include "base/text.hpp"
#include "session/machine.hpp"

namespace movrel_desktop_lib::session::machine {

using Ev_ = SessionEvent;

// One handler per event kind; each acts on the session as the transition table says.
struct Session::Ev {
  Session& s;
  Commands& out;

  void operator()(const Ev_::CallStarted& e) {
    s.keep_started(e.call);
    Phase taken = s.take_phase();
    if (std::holds_alternative<Idle>(taken)) {
      s.consider_start(e.call, out);
    } else if (auto* ending = std::get_if<Ending>(&taken)) {
      s.call_started_while_ending(std::move(*ending), e.call, out);
    } else if (auto* waiting = std::get_if<Waiting>(&taken)) {
      s.call_started_while_waiting(std::move(*waiting), e.call, out);
    } else {
      s.phase = std::move(taken);
    }
  }
  void operator()(const Ev_::CallEnded& e) {
    s.keep_ended(e.app_key, out);
    Phase taken = s.take_phase();
    auto is_its_call = [&](const Rec& rec) { return rec.call && rec.call->app_key == e.app_key; };
    if (auto* rec = std::get_if<Recording>(&taken); rec && is_its_call(rec->rec)) {
      s.recorded_call_ended(std::move(rec->rec), e.at, e.final, out);
    } else if (auto* w = std::get_if<Waiting>(&taken); w && e.final && is_its_call(w->rec)) {
      s.finish(std::move(w->rec.facts), w->end_ms, out);
    } else {
      s.phase = std::move(taken);
    }
  }
  void operator()(const Ev_::AskAnswered& e) { s.answer(e.yes, out); }
  void operator()(const Ev_::RecordNow&) { s.record_now(out); }
  void operator()(const Ev_::Stop&) { s.stop(s.now_mono, out); }
  void operator()(const Ev_::Discard&) { s.discard(out); }
  void operator()(const Ev_::MarkPrivate&) { s.mark_private(out); }
  void operator()(const Ev_::MeetingClosed& e) {
    if (const Rec* rec = s.held(); rec && rec->facts.local_id == e.local_id) s.discard(out);
  }
  void operator()(const Ev_::Control& e) {
    const std::uint64_t t = std::min(e.at, s.now_mono);  // never placed in the future
    if (e.action <= 1) {
      s.set_paused(t, e.action == 0, out);
    } else {
      s.stop(t, out);
    }
  }
  void operator()(const Ev_::WillSleep& e) { s.will_sleep(e.at, out); }
  void operator()(const Ev_::DidWake&) { s.on_did_wake(out); }
  void operator()(const Ev_::Unfinished& e) { s.unfinished(e.meeting, out); }
  void operator()(const Ev_::Tick&) { s.tick(out); }
  void operator()(const Ev_::QueueFull& e) { s.queue_full = e.full; }
  void operator()(const Ev_::DiskLow&) {
    s.disk_low = true;
    s.stop(s.now_mono, out);
  }
  void operator()(const Ev_::DiskOk&) { s.disk_low = false; }
};

Session::Session(meta::SessionEnv env_in, IdSource new_id) : env(std::move(env_in)), new_id_(std::move(new_id)) {}

Commands Session::handle(const SessionEvent& event, const clock::Clock& clock) {
  now_mono = clock.mono_ms();
  now_wall = clock.wall();
  std::erase_if(suppressions, [&](const Suppression& s) { return s.until && *s.until <= now_mono; });
  Commands out;
  std::visit(Ev{*this, out}, event.v);
  return out;
}

std::optional<RecordingView> Session::view() const {
  const auto* recording = std::get_if<Recording>(&phase);
  if (recording == nullptr) return std::nullopt;
  const auto& f = recording->rec.facts;
  return RecordingView{f.local_id,
                       f.app_label,
                       f.window_title,
                       since_ms(now_mono, f.origin_mono_ms) / 1000,
                       f.paused,
                       f.is_private,
                       recording->rec.muted,
                       f.trigger,
                       f.app};
}

const Rec* held_rec(const Phase& phase) {
  return std::visit(
      [](const auto& p) -> const Rec* {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, Idle>) {
          return nullptr;
        } else {
          return &p.rec;
        }
      },
      phase);
}

const Rec* Session::held() const { return held_rec(phase); }

Rec* Session::held() { return const_cast<Rec*>(std::as_const(*this).held()); }

RecordingFacts* Session::find_facts(std::string_view local_id) {
  if (Rec* rec = held(); rec && rec->facts.local_id == local_id) return &rec->facts;
  auto it = std::find_if(finished.begin(), finished.end(), [&](const auto& f) { return f.local_id == local_id; });
  return it == finished.end() ? nullptr : &*it;
}

void Session::note_piece(std::string_view local_id, const meta::PieceFact& piece) {
  if (auto* f = find_facts(local_id)) f->add_piece(piece);
}

void Session::note_gap(std::string_view local_id, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return;
  if (auto* f = find_facts(local_id)) f->gaps.push_back({from, to, api::types::GapReason::Sleep});
}

void Session::note_mute_spans(std::string_view local_id, std::span<const api::types::TimeSpan> spans) {
  if (auto* f = find_facts(local_id)) f->add_mute_spans(spans);
}

void Session::note_input_device(std::string_view local_id, std::string_view name) {
  const auto trimmed = base::text::trim(name);
  if (trimmed.empty()) return;
  if (auto* f = find_facts(local_id)) f->input_device = std::string(trimmed);
}

void Session::release_finished(std::string_view local_id) {
  std::erase_if(finished, [&](const auto& f) { return f.local_id == local_id; });
}

std::uint64_t Session::end_offset(const RecordingFacts& facts, std::uint64_t t) const {
  std::uint64_t e = since_ms(t, facts.origin_mono_ms);
  for (const auto& g : facts.gaps) e = std::max(e, g.to_ms);
  return e;
}

void close_pause(RecordingFacts& facts, std::uint64_t e) {
  if (facts.pause_open && *facts.pause_open < e) facts.pauses.push_back({*facts.pause_open, e});
  facts.pause_open.reset();
}

void Session::finish(RecordingFacts facts, std::uint64_t end, Commands& out) {
  out.push_back(SessionCommand::Finish{facts.local_id, meta::finish_body(facts, end)});
  finished.push_back(std::move(facts));
}

void Session::suppress(std::string key, std::optional<std::uint64_t> until) {
  std::erase_if(suppressions, [&](const Suppression& s) { return s.key == key; });
  suppressions.push_back({until, std::move(key)});
}

bool Session::is_running(const std::string& app_key) const {
  return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.app_key == app_key; });
}

}  // namespace movrel_desktop_lib::session::machine
