// One upload pass: the first due step of the oldest meeting that has one, and nothing more.
#include <algorithm>
#include <atomic>

#include "base/async.hpp"
#include "base/log.hpp"
#include "base/notify.hpp"
#include "queue/worker/journal.hpp"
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
  base::Notify freed;

  bool try_take() { return !busy.exchange(true); }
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
  while (!permit->try_take()) co_await base::wait_async(permit->freed);
  const Permit::Held held{*permit};
  // A job left running by a cancelled pass keeps its uploader alive when it is shared.
  auto job = [this, self = weak_from_this().lock()] { return pass(); };
  co_return co_await base::rt::run_blocking(std::move(job));
}

Tick Uploader::run_once_blocking() {
  while (!permit_->try_take()) permit_->freed.wait();
  const Permit::Held held{*permit_};
  return pass();
}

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
  const Tick tick = scan(*account, now, earliest);
  // Kept only when nothing was due, nothing went wrong and nobody changed the journal meanwhile.
  if (tick.kind != Tick::Kind::Again && !trouble_ && version && queue_->version() == version) {
    idle_ = Idle{*version, account, now, earliest, tick};
  } else {
    idle_.reset();
  }
  return tick;
}

Tick Uploader::scan(const std::string& account, std::int64_t now, std::optional<std::int64_t>& earliest) {
  // A page at a time, so that the pick of the oldest due step does not read every waiting meeting.
  constexpr int kPage = 32;
  std::optional<db::IdCursor> cursor;
  for (bool more = true; more;) {
    auto page = queue_->locked([&](db::Database& c) { return db::active_ids_from(c, cursor, kPage); });
    if (!page) return journal_trouble(QueueError::journal(page.error().text));
    cursor = page->next;
    more = cursor.has_value();
    for (const auto& id : page->ids) {
      auto row = queue_->locked([&](db::Database& c) { return db::meeting(c, id); });
      if (!row) {
        if (auto t = row_trouble(id, journal::step_error(row.error()))) return *t;
        continue;
      }
      if (!*row) continue;
      const db::MeetingRow& m = **row;
      if (m.account_user_id != account || m.held) continue;

      auto head = this->head(m);
      if (!head) {
        if (auto t = row_trouble(id, head.error())) return *t;
        continue;
      }
      if (head->kind == Head::Kind::CheckComplete) {
        if (auto done = finish_if_complete(id); !done) {
          if (auto t = row_trouble(id, done.error())) return *t;
        }
        continue;
      }
      if (is_due(head->due, now)) {
        auto step = execute(*head, m);
        if (step) return *step;
        if (auto t = row_trouble(id, step.error())) return *t;
        return Tick::again();
      }
      earliest = std::min(earliest.value_or(head->due), head->due);
    }
  }

  if (earliest) return Tick::idle(to_utc(*earliest));
  if (auto other = queue_->other_account_hold()) return Tick::held(*other);
  return Tick::idle(std::nullopt);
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
