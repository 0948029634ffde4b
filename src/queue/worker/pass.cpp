// One upload pass: the first due step of the oldest meeting that has one, and nothing more.
#include <algorithm>
#include <atomic>

#include "base/async.hpp"
#include "base/log.hpp"
#include "base/notify.hpp"
#include "queue/worker/journal.hpp"
#include "queue/worker/known.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/uploader.hpp"

namespace movrel_desktop_lib::queue::worker {

namespace {

// A due time this far ahead means the computer's clock went back: the work is due at once.
constexpr std::int64_t kFarAheadMs = 3'660'000;

}  // namespace

// One permit; a waiting pass is woken when the running one gives it back.
struct Uploader::Permit {
  std::atomic<bool> busy{false};
  std::atomic<int> waiting{0};  // passes waiting for the permit
  base::Notify freed;

  bool try_take() { return !busy.exchange(true); }
  // Counts a pass as waiting while it lives (a cancelled wait included).
  struct Waiting {
    Permit& p;
    explicit Waiting(Permit& permit) : p(permit) { ++p.waiting; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() { --p.waiting; }
  };
  // Gives the permit back when the pass ends, however it ends.
  struct Held {
    Permit& p;
    explicit Held(Permit& permit) : p(permit) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      p.busy = false;
      p.freed.notify();
    }
  };
};

bool is_due(std::int64_t due, std::int64_t now_ms) {
  const std::int64_t ahead = due - now_ms;
  return ahead <= 0 || ahead > kFarAheadMs;
}

Uploader::Uploader(std::shared_ptr<UploadQueue> queue) : queue_(std::move(queue)), permit_(std::make_shared<Permit>()) {}

base::rt::Task<Tick> Uploader::run_once() {
  auto permit = permit_;
  while (!permit->try_take()) {
    const Permit::Waiting waiting{*permit};
    co_await base::wait_async(permit->freed);
  }
  const Permit::Held held{*permit};
  // A job left running by a cancelled pass keeps its uploader alive when it is shared.
  auto job = [this, self = weak_from_this().lock()] { return pass(); };
  co_return co_await base::rt::run_blocking(std::move(job));
}

Tick Uploader::run_once_blocking() {
  while (!permit_->try_take()) {
    const Permit::Waiting waiting{*permit_};
    permit_->freed.wait();
  }
  const Permit::Held held{*permit_};
  return pass();
}

int Uploader::passes_waiting() const { return permit_->waiting.load(); }

Tick Uploader::pass() {
  const std::int64_t now = queue_->now_ms();
  const auto version = queue_->version();
  const auto account = queue_->current_account();
  const bool still_idle = idle_ && version && idle_->holds(*version, account, now);

  // Discarded meetings of every account go first, also while uploads are held or nobody is signed in.
  std::optional<std::int64_t> earliest;
  if (!still_idle) {
    auto rows = queue_->locked([](db::Database& c) { return db::droppable(c); });
    if (!rows) return journal_trouble(QueueError::journal(rows.error().text));
    for (const auto& m : *rows) {
      if (is_due(m.next_attempt_at, now)) {
        auto t = drop_discarded(m);
        if (!t) return journal_trouble(t.error().error);
        return *t;
      }
      earliest = std::min(earliest.value_or(m.next_attempt_at), m.next_attempt_at);
    }
  }

  if (auto hold = queue_->global_hold_now()) return Tick::held(*hold);
  if (!account) return Tick::held(QueueHold::sign_in());
  if (still_idle) return idle_->tick;

  trouble_ = false;
  const Tick tick = scan(*account, now, version ? std::optional(version->outside) : std::nullopt, earliest);
  // Trouble may have left what the pass learnt half done: the next pass starts over.
  if (trouble_) known_.drop();
  // Kept only when nothing was due, nothing went wrong and nobody changed the journal meanwhile.
  if (tick.kind != Tick::Kind::Again && !trouble_ && version && queue_->version() == version) {
    idle_ = Idle{*version, account, now, earliest, tick};
  } else {
    idle_.reset();
  }
  return tick;
}

namespace {

KnownSteps::State state_of(Seen::Kind kind) {
  using K = Seen::Kind;
  if (kind == K::Waiting) return KnownSteps::State::Waiting;
  if (kind == K::Quiet) return KnownSteps::State::Quiet;
  return KnownSteps::State::Unknown;
}

}  // namespace

Tick Uploader::scan(const std::string& account, std::int64_t now, std::optional<std::int64_t> outside,
                    std::optional<std::int64_t>& earliest) {
  if (auto t = catch_up(account, outside)) return *t;
  if (known_.none_due(now)) {
    if (const auto first = known_.earliest()) earliest = std::min(earliest.value_or(*first), *first);
    return nothing_due(earliest);
  }
  if (auto t = walk_known(account, now, earliest)) return *t;
  if (auto t = read_rest(account, now, earliest)) return *t;
  return nothing_due(earliest);
}

std::optional<Tick> Uploader::walk_known(const std::string& account, std::int64_t now,
                                         std::optional<std::int64_t>& earliest) {
  using K = Seen::Kind;
  const auto note = [&](std::int64_t due) { earliest = std::min(earliest.value_or(due), due); };
  // Oldest first, reading only the meetings not known or whose step came due.
  auto& entries = known_.entries();
  for (auto it = entries.begin(); it != entries.end();) {
    const KnownSteps::Entry& e = it->second;
    const bool waiting = e.state == KnownSteps::State::Waiting && !is_due(e.due, now);
    if (waiting) note(e.due);
    if (waiting || e.state == KnownSteps::State::Quiet) {
      ++it;
      continue;
    }
    const Seen seen = visit(e.id, account, now);
    if (seen.kind == K::Gone) {
      it = known_.erase(it);
      continue;
    }
    known_.set(it, state_of(seen.kind), seen.due);
    if (seen.kind == K::Stop) return seen.tick;
    if (seen.kind == K::Waiting) note(seen.due);
    ++it;
  }
  return std::nullopt;
}

std::optional<Tick> Uploader::read_rest(const std::string& account, std::int64_t now,
                                        std::optional<std::int64_t>& earliest) {
  using K = Seen::Kind;
  // A page at a time, so that the pick of the oldest due step does not read every waiting meeting.
  constexpr int kPage = 32;
  while (!known_.whole()) {
    auto page = queue_->locked([&](db::Database& c) { return db::active_ids_from(c, known_.covered(), kPage); });
    if (!page) return journal_trouble(QueueError::journal(page.error().text));
    for (std::size_t i = 0; i < page->ids.size(); ++i) {
      const std::string& id = page->ids[i];
      const Seen seen = visit(id, account, now);
      known_.cover_to(page->at[i]);
      if (seen.kind == K::Gone) continue;
      known_.add(page->at[i], id);
      known_.set(id, state_of(seen.kind), seen.due);
      if (seen.kind == K::Stop) return seen.tick;
      if (seen.kind == K::Waiting) earliest = std::min(earliest.value_or(seen.due), seen.due);
    }
    if (!page->next) known_.cover_all();
  }
  return std::nullopt;
}

Tick Uploader::nothing_due(const std::optional<std::int64_t>& earliest) {
  if (earliest) return Tick::idle(to_utc(*earliest));
  if (auto other = queue_->other_account_hold()) return Tick::held(*other);
  return Tick::idle(std::nullopt);
}

std::optional<Tick> Uploader::catch_up(const std::string& account, std::optional<std::int64_t> outside) {
  auto touched = queue_->locked([&](db::Database& c) { return db::touched_since(c, known_.seen()); });
  if (!touched) return journal_trouble(QueueError::journal(touched.error().text));
  known_.saw(touched->last);
  // Another connection's change left no notes, and another account's meetings were never learnt.
  if (!outside || !known_.fits(account, *outside)) {
    known_.start(account, outside);
    return std::nullopt;
  }
  for (const auto& id : touched->ids) {
    known_.forget(id);
    auto at = queue_->locked([&](db::Database& c) { return db::active_place(c, id); });
    if (!at) return journal_trouble(QueueError::journal(at.error().text));
    // One beyond the covered part is read when the pass gets there.
    if (*at && known_.covers(**at)) known_.add(**at, id);
  }
  // Learnt without acting, so that a change which leaves its meeting waiting costs no walk
  // through the order; what needs acting on (a check for completion, a row that cannot be read)
  // stays unknown for the walk to handle in its turn.
  for (const auto& id : known_.unknown()) {
    const Seen seen = look(id, account);
    if (seen.kind == Seen::Kind::Gone) {
      known_.forget(id);
    } else {
      known_.set(id, state_of(seen.kind), seen.due);
    }
  }
  return std::nullopt;
}

Seen Uploader::look(const std::string& id, const std::string& account) {
  using K = Seen::Kind;
  auto row = queue_->locked([&](db::Database& c) { return db::meeting(c, id); });
  if (!row) return {K::Unknown};
  if (!*row) return {K::Gone};
  const db::MeetingRow& m = **row;
  if (m.account_user_id != account || m.held) return {K::Gone};
  auto head = this->head(m);
  if (!head || head->kind == Head::Kind::CheckComplete) return {K::Unknown};
  return {K::Waiting, head->due};
}

Seen Uploader::visit(const std::string& id, const std::string& account, std::int64_t now) {
  using K = Seen::Kind;
  // A row or record that cannot be read sets its meeting aside, and the pass goes on.
  const auto aside = [&](const StepError& error) -> Seen {
    if (auto t = row_trouble(id, error)) return {K::Stop, 0, *t};
    return {K::Unknown};
  };
  auto row = queue_->locked([&](db::Database& c) { return db::meeting(c, id); });
  if (!row) return aside(journal::step_error(row.error()));
  if (!*row) return {K::Gone};
  const db::MeetingRow& m = **row;
  if (m.account_user_id != account || m.held) return {K::Gone};

  auto head = this->head(m);
  if (!head) return aside(head.error());
  if (head->kind == Head::Kind::CheckComplete) {
    if (auto done = finish_if_complete(id); !done) return aside(done.error());
    return {K::Quiet};
  }
  if (!is_due(head->due, now)) return {K::Waiting, head->due};
  auto step = execute(*head, m);
  if (step) return {K::Stop, 0, *step};
  if (auto t = row_trouble(id, step.error())) return {K::Stop, 0, *t};
  return {K::Stop, 0, Tick::again()};
}

std::expected<Head, StepError> Uploader::head(const db::MeetingRow& m) {
  using K = Head::Kind;
  if (m.discard_pending) {
    if (m.drop_locally()) return Head{K::DropLocally, m.next_attempt_at, {}};
    if (!m.server_id) return Head{K::Create, m.next_attempt_at, {}};
    return Head{K::DiscardOnService, m.next_attempt_at, {}};
  }
  if (!m.server_id) return Head{K::Create, m.next_attempt_at, {}};
  if (m.private_pending) return Head{K::SendPrivate, m.next_attempt_at, {}};
  if (m.finish_body && !m.finish_sent) return Head{K::Finish, m.next_attempt_at, {}};
  auto next = queue_->locked([&](db::Database& c) { return db::next_piece(c, m.local_id); });
  if (!next) return std::unexpected(journal::step_error(next.error()));
  if (*next) {
    const std::int64_t due = (*next)->next_attempt_at;
    return Head{K::Upload, due, std::move(*next)};
  }
  return Head{K::CheckComplete, 0, {}};
}

Step Uploader::execute(const Head& head, const db::MeetingRow& m) {
  switch (head.kind) {
    case Head::Kind::DropLocally: return drop_discarded(m);
    case Head::Kind::Create: return do_create(m);
    case Head::Kind::DiscardOnService: return do_discard(m);
    case Head::Kind::SendPrivate: return do_private(m);
    case Head::Kind::Finish: return do_finish(m);
    case Head::Kind::Upload: return do_piece(m, *head.piece);
    case Head::Kind::CheckComplete:
      if (auto done = finish_if_complete(m.local_id); !done) return std::unexpected(done.error());
      return Tick::again();
  }
  return Tick::again();
}

std::shared_ptr<api::DeviceApi> Uploader::service_for(const db::MeetingRow& m) const {
  const auto& own = queue_->api();
  if (!own) return nullptr;
  auto scoped = own->scoped(m.account_user_id);
  return scoped ? scoped : own;
}

}  // namespace movrel_desktop_lib::queue::worker
