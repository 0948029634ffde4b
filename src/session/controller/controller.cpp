#include "session/controller/controller.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <system_error>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "queue/space.hpp"

namespace movrel_desktop_lib::session::controller {

namespace {

namespace log = base::log;
using Cmd = machine::SessionCommand;

std::uint64_t ms_between(const api::types::DateTime& later, const api::types::DateTime& earlier) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

std::vector<pieces::writer::MuteSpan> writer_spans(const std::vector<mute::timeline::GateSpan>& spans) {
  std::vector<pieces::writer::MuteSpan> out;
  out.reserve(spans.size());
  for (const auto& s : spans) out.push_back({s.start, s.end});
  return out;
}

FreeDisk default_probe(std::filesystem::path root) {
  return [root = std::move(root)]() -> std::optional<std::uint64_t> {
    if (auto free = queue::space::free_disk_bytes(root)) return free;
    return queue::space::free_disk_bytes(root.parent_path());
  };
}

}  // namespace

Controller::Controller(ControllerParts parts)
    : session_(std::move(parts.session)),
      piece_(base::Channel<PieceMsg>::unbounded()),
      root_(std::move(parts.root)),
      mic_device_(std::move(parts.mic_device)),
      clock_(std::move(parts.clock)),
      queue_(std::move(parts.queue)),
      mic_(std::move(parts.mic)),
      call_(std::move(parts.call)),
      mute_for_(std::move(parts.mute_for)),
      ui_(std::move(parts.ui)),
      free_disk_(default_probe(root_)),
      limits_(parts.piece_limits) {}

Controller::~Controller() = default;

MuteFor read_off_thread(MuteFor make, std::chrono::milliseconds wait, std::shared_ptr<base::timing::Timing> timing) {
  return [make = std::move(make), wait, timing = std::move(timing)](const DetectedCall& call) -> std::unique_ptr<mute::MuteProvider> {
    return mute::OffThread::start(make(call), wait, timing);
  };
}

// ---- the event loop ----

void Controller::handle(SessionEvent event) {
  std::deque<SessionEvent> todo;
  todo.push_back(std::move(event));
  while (!todo.empty()) {
    SessionEvent ev = std::move(todo.front());
    todo.pop_front();
    if (std::holds_alternative<SessionEvent::RecordNow>(ev.v)) {
      disk_rule(free_disk_ ? free_disk_() : std::nullopt);
      const bool listed = std::ranges::any_of(notices_, [](const Notice& n) { return n.kind == Notice::Kind::DiskLow; });
      if (!session_.view() && !session_.env.account_user_id.empty() && session_.disk_low && !listed)
        add_notice({Notice::Kind::DiskLow, {}});
    }
    drain_pieces();
    const auto commands = session_.handle(ev, *clock_);
    for (auto& follow : run(commands)) todo.push_back(std::move(follow));
    drain_pieces();
    persist_facts();
  }
}

std::vector<SessionEvent> Controller::run(const machine::Commands& commands) {
  for (const auto& command : commands) {
    std::optional<Failure> failed;
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, Cmd::StartCapture>) {
            failed = start_capture(c);
          } else if constexpr (std::is_same_v<C, Cmd::StopCapture>) {
            stop_capture();
          } else if constexpr (std::is_same_v<C, Cmd::Cut>) {
            cut(c.at);
          } else if constexpr (std::is_same_v<C, Cmd::Resume>) {
            const auto* rec = session_.held();
            if (!rec) {
              failed = "no recording";
              return;
            }
            if (auto e = ensure_shared(RecordingFacts(rec->facts))) {
              failed = std::move(*e);
              return;
            }
            shared_->with_writer([&](auto& w) { w.resume_at(c.at); });
            cut_at_.reset();
          } else if constexpr (std::is_same_v<C, Cmd::SetPaused>) {
            if (shared_) shared_->with_writer([&](auto& w) { w.set_paused(c.at, c.paused); });
          } else if constexpr (std::is_same_v<C, Cmd::QueueMeeting>) {
            persist_facts();
            if (auto r = queue_->add_meeting(c.meeting); !r)
              log::error(kTarget, "the meeting could not be queued: {}", r.error().message());
          } else if constexpr (std::is_same_v<C, Cmd::Finish>) {
            finish(c);
          } else if constexpr (std::is_same_v<C, Cmd::Discard>) {
            discard(c.local_id);
          } else if constexpr (std::is_same_v<C, Cmd::MarkPrivate>) {
            if (auto r = queue_->set_private(c.local_id); !r)
              log::error(kTarget, "could not queue mark private: {}", r.error().message());
          } else if constexpr (std::is_same_v<C, Cmd::ShowAsk>) {
            ui_->show_ask(c.call);
          } else if constexpr (std::is_same_v<C, Cmd::HideAsk>) {
            ui_->hide_ask();
          }
        },
        command.v);
    if (failed) {
      log::error(kTarget, "could not start recording: {}", *failed);
      add_notice({Notice::Kind::StartFailed, *failed});
      const auto* rec = session_.held();
      if (rec && queue_->meeting_info(rec->facts.local_id)) return {SessionEvent::Stop{}};
      return {SessionEvent::Discard{}};
    }
  }
  return {};
}

// ---- capture ----

std::optional<Controller::Failure> Controller::start_capture(const Cmd::StartCapture& c) {
  const auto* rec = session_.held();
  if (!rec) return "no recording";
  if (auto e = ensure_shared(RecordingFacts(rec->facts))) return e;
  call_gave_up_noted_ = false;
  mic_gave_up_noted_ = false;
  cut_at_.reset();
  monitor_.reset();

  if (c.target && rec->call && mute_for_) {
    const std::uint64_t now = clock_->mono_ms();
    Monitor m;
    // The first reading is bounded like every later poll; an answer that comes late is picked up,
    // with its own time, by the tick's polls.
    m.provider = mute_for_(*rec->call);
    m.since = machine::since_ms(now, rec->facts.origin_mono_ms);
    if (auto first = m.provider->probe()) {
      m.last = *first;
      m.answered = true;
      if (m.mute.observe(*first, 0)) hand_spans(m);
    } else {
      // A start the late answer finds muted must not be heard: the microphone waits for it.
      shared_->with_writer([&](auto& w) { w.hold_for_mute(m.since + kFirstMuteWaitMs); });
    }
    m.last_poll = now;
    monitor_ = std::move(m);
  }

  std::optional<capture::CallPart> call_part;
  if (c.target) call_part = capture::CallPart{call_.get(), capture::CallTarget::application(c.target->app_key, c.target->pid), sink(shared_)};
  auto started = capture::start_pair(*mic_, mic_device_, sink(shared_), std::move(call_part));
  if (!started) {
    monitor_.reset();
    return started.error().message();
  }
  if (c.target && !*started) {
    call_gave_up_noted_ = true;
    add_notice({Notice::Kind::CallAudioMissing, {}});
  }
  capturing_ = true;
  if (auto name = mic_->input_name()) session_.note_input_device(rec->facts.local_id, *name);
  return std::nullopt;
}

void Controller::stop_capture() {
  const auto name = mic_->input_name();
  mic_->stop();
  call_->stop();
  capturing_ = false;
  if (shared_ && name) session_.note_input_device(shared_->local_id, *name);

  auto monitor = std::exchange(monitor_, std::nullopt);
  if (!monitor || !shared_) return;
  const auto* facts = find_recording(shared_->local_id);
  if (!facts) return;
  const std::uint64_t end = cut_at_ ? *cut_at_ : machine::since_ms(clock_->mono_ms(), facts->origin_mono_ms);
  if (!monitor->mute.seen_known()) add_notice({Notice::Kind::MuteUnread, {}});
  const std::uint64_t since = monitor->since;
  std::vector<api::types::TimeSpan> spans;
  for (const auto& s : std::move(monitor->mute).finish(end)) {
    const std::uint64_t from = std::max(s.start, since);
    if (from < s.end) spans.push_back({from, s.end});
  }
  session_.note_mute_spans(shared_->local_id, spans);
}

void Controller::hand_spans(const Monitor& monitor) {
  if (!shared_) return;
  const auto spans = writer_spans(monitor.mute.gate_spans());
  shared_->with_writer([&](auto& w) { w.set_mute_spans(spans); });
}

void Controller::cut(std::uint64_t at) {
  cut_at_ = at;
  if (!shared_) return;
  std::optional<std::expected<pieces::writer::Closed, pieces::WriterError>> result;
  std::optional<std::uint64_t> written;
  shared_->with_writer([&](auto& w) {
    result = w.cut(at);
    written = w.stopped_at();
  });
  if (result) {
    if (*result) {
      shared_->accept(**result);
    } else {
      shared_->fail_str(result->error().message());
    }
  }
  if (!written || *written <= at) return;
  const std::uint64_t e = *written;
  cut_at_ = e;
  std::visit(
      [&](auto& ph) {
        using P = std::decay_t<decltype(ph)>;
        if constexpr (std::is_same_v<P, machine::Recording>) {
          auto& gaps = ph.rec.facts.gaps;
          if (!gaps.empty() && gaps.back().from_ms == at) gaps.back().from_ms = std::min(gaps.back().to_ms, e);
        } else if constexpr (std::is_same_v<P, machine::Ending>) {
          if (ph.rec.facts.call_ended_ms == at) {
            ph.rec.facts.call_ended_ms = e;
            ph.since = machine::plus_ms(e, ph.rec.facts.origin_mono_ms);
          }
        } else if constexpr (std::is_same_v<P, machine::Waiting>) {
          if (!ph.deadline && ph.end_ms == at) {
            ph.end_ms = e;
            ph.resume_ms = std::max(ph.resume_ms, e);
          }
        }
      },
      session_.phase);
}

// ---- finishing ----

const RecordingFacts* Controller::find_recording(std::string_view local_id) const {
  if (const auto* rec = session_.held(); rec && rec->facts.local_id == local_id) return &rec->facts;
  for (const auto& f : session_.finished)
    if (f.local_id == local_id) return &f;
  return nullptr;
}

std::optional<std::uint64_t> Controller::ended_offset(std::string_view local_id,
                                                      const api::types::DateTime& ended_at) const {
  for (const auto& f : session_.finished)
    if (f.local_id == local_id) return ms_between(ended_at, f.started_at);
  return std::nullopt;
}

void Controller::finish(const Cmd::Finish& f) {
  if (shared_ && shared_->local_id == f.local_id) {
    auto shared = std::exchange(shared_, nullptr);
    const std::uint64_t end = ended_offset(f.local_id, f.finish.ended_at).value_or(0);
    std::optional<pieces::writer::MeetingWriter> writer;
    {
      std::lock_guard lock(shared->writer_mu);
      writer = std::exchange(shared->writer, std::nullopt);
    }
    if (writer) {
      auto done = std::move(*writer).finish(end);
      if (done) {
        shared->accept(*done);
      } else {
        shared->accept(done.error().pieces());
        shared->fail_str(done.error().message());
      }
    }
    collect_unqueued(*shared);
    collect_gaps(*shared);
    (void)notice_failure(*shared);
  }
  drain_pieces();

  const auto it = std::ranges::find(session_.finished, f.local_id, &RecordingFacts::local_id);
  if (it == session_.finished.end()) {
    unqueued_.clear();
    return;
  }
  RecordingFacts facts = *it;
  auto refused = std::exchange(unqueued_, {});
  if (!refused.empty())
    log::warn(kTarget, "{} piece(s) were refused by the queue while recording: queued again before the finish",
              refused.size());
  const bool refused_now = recover_open_pieces(facts);
  const auto queued = queue_->pieces(facts.local_id);
  std::size_t next = 0;
  for (const auto& p : facts.pieces) {
    const bool there =
        std::ranges::any_of(queued, [&](const queue::PieceInfo& q) { return q.track == p.track && q.n == p.n; });
    if (there) continue;
    add_notice({Notice::Kind::PieceMissing, next < refused.size() ? refused[next++] : std::string()});
  }
  complete(facts, ms_between(f.finish.ended_at, facts.started_at), refused_now);
  session_.release_finished(f.local_id);
}

void Controller::complete(const RecordingFacts& facts, std::uint64_t end_ms, bool pieces_refused) {
  std::erase_if(owed_, [&](const Owed& o) { return o.facts.local_id == facts.local_id; });
  persisted_.reset();
  if (pieces_refused) {
    log::warn(kTarget, "the finish waits until the queue takes the pieces it refused");
  } else if (auto r = queue_->set_finish(facts.local_id, meta::finish_body(facts, end_ms)); r) {
    meta::remove_facts(root_, facts.local_id);
    return;
  } else {
    log::error(kTarget, "the finish could not be queued: {}", r.error().message());
  }
  owed_.push_back({facts, end_ms, !queue_->meeting_info(facts.local_id)});
}

void Controller::requeue() {
  for (auto& id : std::exchange(discards_owed_, {})) {
    if (settle_discard(id)) {
      log::info(kTarget, "a discard the queue had refused is queued now");
    } else {
      discards_owed_.push_back(std::move(id));
    }
  }
  auto waiting = std::exchange(owed_, {});
  for (auto& o : waiting) {
    const auto info = queue_->meeting_info(o.facts.local_id);
    // A row gone since, or no longer recording (discarded by the user, deleted on the service, or
    // finished), owes nothing: entering it again would send the service a meeting it dropped.
    if (info ? info->state != queue::db::MeetingState::Recording : !o.enter) {
      log::info(kTarget, "an ended meeting the queue had refused was discarded or closed meanwhile: not entered again");
      continue;
    }
    if (!info) {
      if (auto r = queue_->add_meeting({o.facts.local_id, o.facts.account_user_id, meta::create_request(o.facts)}); !r) {
        owed_.push_back(std::move(o));
        continue;
      }
      o.enter = false;
    }
    // Every piece on disk is entered before the finish, which lets the worker call the meeting done.
    if (recover_open_pieces(o.facts)) {
      owed_.push_back(std::move(o));
      continue;
    }
    if (auto r = queue_->set_finish(o.facts.local_id, meta::finish_body(o.facts, o.end_ms)); !r) {
      owed_.push_back(std::move(o));
      continue;
    }
    log::info(kTarget, "an ended meeting the queue had refused is queued now");
    meta::remove_facts(root_, o.facts.local_id);
  }
}

// ---- the writer record ----

std::optional<std::string> Controller::ensure_shared(const RecordingFacts& facts) {
  if (shared_ && shared_->local_id == facts.local_id) return std::nullopt;
  // The id names a folder: anything but a plain name could write elsewhere.
  if (auto ok = queue::check_local_id(facts.local_id); !ok) return ok.error().message();
  std::optional<std::uint32_t> highest;
  for (const auto& p : queue_->pieces(facts.local_id)) highest = std::max(highest.value_or(0), p.n);
  for (const auto& p : facts.pieces) highest = std::max(highest.value_or(0), p.n);
  // The writer also continues after the files on disk: one with the last number leaves it none.
  for (const auto t : facts.tracks)
    for (const auto n : piece_numbers(root_ / facts.local_id / pieces::track_str(t))) highest = std::max(highest.value_or(0), n);
  if (highest == kLastPieceNumber) return std::string("no piece number is left for this meeting");
  const std::uint32_t first = highest ? *highest + 1 : 0;
  auto writer =
      pieces::writer::MeetingWriter::new_continuing(root_ / facts.local_id, facts.tracks, facts.origin_mono_ms, limits_, first);
  if (!writer) return writer.error().message();
  shared_ = std::make_shared<Shared>(facts.local_id, queue_, std::move(*writer), piece_.first);
  return std::nullopt;
}

void Controller::persist_facts() {
  const auto* rec = session_.held();
  if (!rec) return;
  std::string text;
  try {
    text = rec->facts.to_json().dump();
  } catch (const std::exception&) {
    return;
  }
  if (persisted_ == text) return;
  if (auto w = meta::write_facts(root_, rec->facts); w) {
    persisted_ = std::move(text);
  } else {
    log::error(kTarget, "the recording's facts could not be written: {}", w.error().message());
  }
}

void Controller::discard(const std::string& local_id) {
  unqueued_.clear();
  std::erase_if(owed_, [&](const Owed& o) { return o.facts.local_id == local_id; });
  if (shared_ && shared_->local_id == local_id) shared_.reset();
  monitor_.reset();
  session_.release_finished(local_id);
  std::erase(discards_owed_, local_id);
  const auto queued = queue_->discard(local_id);
  if (!queued) {
    log::error(kTarget, "the discard could not be queued: {}", queued.error().message());
    discards_owed_.push_back(local_id);
  }
  persisted_.reset();
  // The id names folders below: only a plain name is used.
  if (!queue::check_local_id(local_id)) return;
  if (!queued) keep_discard(local_id);
  meta::remove_facts(root_, local_id);
  if (queue_->meeting_info(local_id)) return;
  std::error_code ec;
  const auto dir = root_ / local_id;
  for (const auto& p : {dir / "mic", dir / "call", dir}) {
    if (std::filesystem::is_directory(p, ec) && std::filesystem::is_empty(p, ec)) std::filesystem::remove(p, ec);
  }
}

void Controller::keep_discard(const std::string& local_id) {
  const auto dir = root_ / local_id;
  // The audio first: it must never be sent, and its room is what the marker may need.
  for (const auto t : pieces::kTracks) {
    if (const auto ec = base::fs::remove_tree(dir / pieces::track_str(t)); ec)
      log::error(kTarget, "a discarded meeting's audio could not be removed: {}", ec.message());
  }
  auto made = base::fs::create_private_dirs(dir);
  if (made) {
    auto marker = base::fs::create_fresh(dir / kDiscardedFile, 0600);
    if (!marker) made = std::unexpected(marker.error());
  }
  if (made) made = base::fs::sync_dir(dir);
  if (!made) log::error(kTarget, "a discarded meeting could not be marked as such: {}", made.error().message());
}

bool Controller::settle_discard(const std::string& local_id) {
  if (!queue_->discard(local_id)) return false;
  // The queue removes the folder of a meeting it holds; the marker of one it never held is ours.
  if (!queue_->meeting_info(local_id) && queue::check_local_id(local_id)) {
    if (const auto ec = base::fs::remove_tree(root_ / local_id); ec)
      log::warn(kTarget, "a discarded meeting's folder could not be removed: {}", ec.message());
  }
  return true;
}

void Controller::meeting_closed(const std::string& local_id) {
  handle(SessionEvent::MeetingClosed{local_id});
  // The queue's discard is idempotent: a meeting the session already dropped is discarded again
  // here so that nothing of it is left whichever way the session went.
  if (const auto* rec = session_.held(); rec && rec->facts.local_id == local_id) return;
  discard(local_id);
}

void Controller::carry_out(const machine::Commands& commands) {
  for (auto& follow : run(commands)) handle(std::move(follow));
  drain_pieces();
  persist_facts();
}

void Controller::set_prefs(const Prefs& prefs) {
  session_.settings_owner = prefs.owner;
  // Follow-up events are dropped: withdrawing an ask has none.
  (void)run(session_.apply_settings(prefs.mode, prefs.paused_until, prefs.known, *clock_));
}

void Controller::set_env(meta::SessionEnv env) { session_.apply_env(std::move(env)); }

void Controller::take_up() { carry_out(session_.take_up(*clock_)); }

void Controller::abort() {
  mic_->stop();
  call_->stop();
  capturing_ = false;
  monitor_.reset();
  if (auto shared = std::exchange(shared_, nullptr)) {
    std::lock_guard lock(shared->writer_mu);
    shared->writer.reset();
  }
}

}  // namespace movrel_desktop_lib::session::controller
