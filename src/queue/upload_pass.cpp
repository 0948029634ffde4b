// One upload pass: the first due step of the oldest meeting that has one, and nothing more.
#include <algorithm>
#include <atomic>

#include "base/async.hpp"
#include "base/log.hpp"
#include "base/notify.hpp"
#include "queue/upload_journal.hpp"
#include "queue/upload_queue.hpp"
#include "queue/upload_worker.hpp"

namespace movrel_desktop_lib::queue::worker {

namespace {

// A due time this far ahead means the computer's clock went back: the work is due at once.
constexpr std::int64_t kFarAheadMs = 3'660'000;

struct Sweep {
  std::optional<Tick> tick;
  std::optional<std::int64_t> earliest;
};

bool tombstone(const db::MeetingRow& m) {
  return m.discard_pending && (m.discard_sent || (!m.server_id && !m.create_tried)) && !m.held;
}

}  // namespace

// One permit; a waiting pass is woken when the running one gives it back.
struct Uploader::Permit {
  std::atomic<bool> busy{false};
  base::Notify freed;
};

bool is_due(std::int64_t due, std::int64_t now_ms) {
  const std::int64_t ahead = due - now_ms;
  return ahead <= 0 || ahead > kFarAheadMs;
}

Uploader::Uploader(std::shared_ptr<UploadQueue> queue) : queue_(std::move(queue)), permit_(std::make_shared<Permit>()) {}

base::rt::Task<Tick> Uploader::run_once() {
  auto permit = permit_;
  while (permit->busy.exchange(true)) co_await base::wait_async(permit->freed);
  struct Release {
    Permit& p;
    ~Release() {
      p.busy = false;
      p.freed.notify();
    }
  } release{*permit};
  // A job left running by a cancelled pass keeps its uploader alive when it is shared.
  auto job = [this, self = weak_from_this().lock()] { return pass(); };
  co_return co_await base::rt::run_blocking(std::move(job));
}

Tick Uploader::run_once_blocking() {
  while (permit_->busy.exchange(true)) permit_->freed.wait();
  struct Release {
    Permit& p;
    ~Release() {
      p.busy = false;
      p.freed.notify();
    }
  } release{*permit_};
  return pass();
}

Tick Uploader::pass() {
  const std::int64_t now = queue_->now_ms();

  // Tombstones of every account go first, also while uploads are held or nobody is signed in.
  auto sweep = [&]() -> std::expected<Sweep, StepError> {
    auto rows = journal::with_conn(*queue_, [](db::Database& c) { return db::active_meetings(c); });
    if (!rows) return std::unexpected(journal::step_error(rows.error()));
    Sweep out;
    for (const auto& m : *rows) {
      if (!tombstone(m)) continue;
      if (is_due(m.next_attempt_at, now)) {
        auto t = drop_discarded(m);
        if (!t) return std::unexpected(t.error());
        out.tick = *t;
        return out;
      }
      out.earliest = std::min(out.earliest.value_or(m.next_attempt_at), m.next_attempt_at);
    }
    return out;
  }();
  if (!sweep) return journal_trouble(sweep.error().error);
  if (sweep->tick) return *sweep->tick;
  std::optional<std::int64_t> earliest = sweep->earliest;

  if (auto hold = queue_->global_hold_now()) return Tick::held(*hold);
  const auto account = queue_->current_account();
  if (!account) return Tick::held(QueueHold::sign_in());

  auto ids = journal::with_conn(*queue_, [](db::Database& c) { return db::active_ids(c); });
  if (!ids) return journal_trouble(QueueError::journal(ids.error().text));

  for (const auto& id : *ids) {
    auto row = journal::with_conn(*queue_, [&](db::Database& c) { return db::meeting(c, id); });
    if (!row) {
      if (auto t = row_trouble(id, journal::step_error(row.error()))) return *t;
      continue;
    }
    if (!*row) continue;
    const db::MeetingRow& m = **row;
    if (m.account_user_id != *account || m.held) continue;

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

  if (earliest) return Tick::idle(to_utc(*earliest));
  if (auto other = queue_->other_account_hold()) return Tick::held(*other);
  return Tick::idle(std::nullopt);
}

std::expected<Head, StepError> Uploader::head(const db::MeetingRow& m) {
  using K = Head::Kind;
  if (m.discard_pending) {
    if (m.discard_sent || (!m.server_id && !m.create_tried)) return Head{K::DropLocally, m.next_attempt_at, {}};
    if (!m.server_id) return Head{K::Create, m.next_attempt_at, {}};
    return Head{K::DiscardOnService, m.next_attempt_at, {}};
  }
  if (!m.server_id) return Head{K::Create, m.next_attempt_at, {}};
  if (m.private_pending) return Head{K::SendPrivate, m.next_attempt_at, {}};
  if (m.finish_body && !m.finish_sent) return Head{K::Finish, m.next_attempt_at, {}};
  auto next = journal::with_conn(*queue_, [&](db::Database& c) { return db::next_piece(c, m.local_id); });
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
