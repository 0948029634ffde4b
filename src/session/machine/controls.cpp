// The user's pause, resume, stop, discard and mark-private, and a meeting deleted on the service.
#include "session/machine.hpp"

namespace movrel_desktop_lib::session::machine {

void Session::set_paused(std::uint64_t t, bool paused, Commands& out) {
  auto* recording = std::get_if<Recording>(&phase);
  if (recording == nullptr || recording->rec.facts.paused == paused) return;
  auto& f = recording->rec.facts;
  const std::uint64_t e = end_offset(f, t);
  f.paused = paused;
  if (paused) {
    f.pause_open = e;
  } else if (auto open = std::exchange(f.pause_open, std::nullopt); open && *open < e) {
    f.pauses.push_back({*open, e});
  }
  out.push_back(SessionCommand::SetPaused{e, paused});
}

void Session::stop(std::uint64_t t, Commands& out) {
  Phase taken = take_phase();
  if (auto* recording = std::get_if<Recording>(&taken)) {
    auto& rec = recording->rec;
    const std::uint64_t e = end_offset(rec.facts, t);
    close_pause(rec.facts, e);
    // The stopped call is not recorded or asked about again while it lasts.
    if (rec.call) suppress(rec.call->app_key, std::nullopt);
    out.push_back(SessionCommand::Cut{e});
    out.push_back(SessionCommand::StopCapture{});
    finish(std::move(rec.facts), e, out);
  } else if (auto* ending = std::get_if<Ending>(&taken)) {
    if (ending->rec.call) suppress(ending->rec.call->app_key, plus_ms(ending->since, kEndingWaitMs));
    finish(std::move(ending->rec.facts), since_ms(ending->since, ending->rec.facts.origin_mono_ms), out);
  } else if (auto* waiting = std::get_if<Waiting>(&taken)) {
    if (waiting->rec.call && is_running(waiting->rec.call->app_key)) suppress(waiting->rec.call->app_key, std::nullopt);
    finish(std::move(waiting->rec.facts), waiting->end_ms, out);
  }
}

void Session::discard(Commands& out) {
  Phase taken = take_phase();
  const Rec* rec = held_rec(taken);
  if (rec == nullptr) return;
  if (std::holds_alternative<Recording>(taken)) out.push_back(SessionCommand::StopCapture{});
  if (rec->call) {
    const auto& key = rec->call->app_key;
    if (const auto* ending = std::get_if<Ending>(&taken)) {
      suppress(key, plus_ms(ending->since, kEndingWaitMs));
    } else if (is_running(key)) {
      suppress(key, std::nullopt);
    }
  }
  // The facts are dropped: a discarded meeting gets no finish and no late notes.
  out.push_back(SessionCommand::Discard{rec->facts.local_id});
}

void Session::mark_private(Commands& out) {
  if (Rec* rec = held()) {
    if (!rec->facts.is_private) {
      rec->facts.is_private = true;
      out.push_back(SessionCommand::MarkPrivate{rec->facts.local_id});
    }
  } else if (pending_ask) {
    private_next = true;
  }
}

}  // namespace movrel_desktop_lib::session::machine
