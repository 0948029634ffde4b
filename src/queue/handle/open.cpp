#include "queue/handle/upload_queue.hpp"

#include <sys/stat.h>

#include <limits>

#include "base/async.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::queue {

// ---- opening ----

UploadQueue::UploadQueue(std::filesystem::path root, std::shared_ptr<api::DeviceApi> api,
                         std::shared_ptr<const clock::Clock> clock, db::Database conn,
                         std::optional<std::string> account)
    : root_(std::move(root)),
      api_(std::move(api)),
      clock_(std::move(clock)),
      conn_(std::move(conn)),
      account_(std::move(account)) {}

std::expected<std::shared_ptr<UploadQueue>, QueueError> UploadQueue::open(
    const std::filesystem::path& journal_path, const std::filesystem::path& recordings_root,
    std::shared_ptr<api::DeviceApi> api, std::shared_ptr<const clock::Clock> clock,
    std::optional<std::string> account) {
  if (auto made = base::fs::create_private_dirs(recordings_root); !made) {
    return std::unexpected(QueueError::files(made.error()));
  }
  auto conn = db::open(journal_path);
  if (!conn) return std::unexpected(conn.error());
  const auto outside = conn->data_version();
  if (!outside) return std::unexpected(QueueError::journal(outside.error().text));
  if (auto kept = db::keep_figures(*conn); !kept) return std::unexpected(QueueError::journal(kept.error().text));
  std::shared_ptr<UploadQueue> queue(
      new UploadQueue(recordings_root, std::move(api), std::move(clock), std::move(*conn), std::move(account)));
  queue->counted_outside_ = *outside;
  if (auto repaired = queue->recover_after_restart(); !repaired) return std::unexpected(repaired.error());
  return queue;
}

std::expected<void, QueueError> UploadQueue::recover_after_restart() {
  std::vector<std::string> discarding;
  std::vector<db::ConfirmedRow> confirmed;
  auto released = write([](db::Database& c) {
    return db::run_all(c, {"UPDATE meetings SET held = NULL WHERE held IN ('not_permitted', 'not_found', "
                           "'closed_remote')",
                           "UPDATE pieces SET held = NULL WHERE held IN ('file_missing', 'file_changed')"});
  });
  if (!released) return std::unexpected(QueueError::journal(released.error().text));
  {
    std::lock_guard lock(conn_mu_);
    auto st = conn_.prepare("SELECT local_id FROM meetings WHERE discard_pending = 1");
    if (!st) return std::unexpected(QueueError::journal(st.error().text));
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(QueueError::journal(more.error().text));
      if (!*more) break;
      auto id = st->text(0);
      if (!id) return std::unexpected(QueueError::journal(id.error().text));
      discarding.push_back(std::move(*id));
    }
    auto rows = db::confirmed_rows(conn_);
    if (!rows) return std::unexpected(QueueError::journal(rows.error().text));
    confirmed = std::move(*rows);
  }

  for (const auto& id : discarding) (void)worker::delete_meeting_files(root_, id, {});

  for (const auto& row : confirmed) {
    const std::filesystem::path path(row.path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // usually already gone
    const bool same = static_cast<std::uint64_t>(st.st_size) == row.bytes && [&] {
      auto digest = worker::file_sha256_b64(path);
      return digest && *digest == row.sha256;
    }();
    if (same) {
      const std::filesystem::path one[] = {path};
      after_confirmed(root_, row.local_id, one);
    } else {
      base::log::warn(worker::kTarget, "a file left over from a confirmed piece is not that piece's file; it is kept");
    }
  }
  return {};
}

void UploadQueue::after_confirmed(const std::filesystem::path& root, std::string_view local_id,
                                  std::span<const std::filesystem::path> paths) {
  // An unusable id would not name a folder of ours; nothing is deleted for it.
  if (!check_local_id(local_id)) return;
  const std::filesystem::path folder = root / std::string(local_id);
  for (const auto& p : paths) worker::delete_piece_file(folder, p);
}

// ---- callbacks and observer ----

void UploadQueue::set_observer(std::shared_ptr<QueueObserver> observer) {
  std::shared_ptr<QueueObserver> old;
  {
    std::lock_guard lock(callbacks_mu_);
    old = std::exchange(observer_, std::move(observer));
  }
}

std::shared_ptr<QueueObserver> UploadQueue::observer() const {
  std::lock_guard lock(callbacks_mu_);
  return observer_;
}

void UploadQueue::set_on_change(ChangeCallback callback) {
  auto next = callback ? std::make_shared<const ChangeCallback>(std::move(callback)) : nullptr;
  std::shared_ptr<const ChangeCallback> old;
  std::lock_guard lock(callbacks_mu_);
  old = std::exchange(on_change_, std::move(next));
}

void UploadQueue::set_on_closed(ClosedCallback callback) {
  auto next = callback ? std::make_shared<const ClosedCallback>(std::move(callback)) : nullptr;
  std::shared_ptr<const ClosedCallback> old;
  std::lock_guard lock(callbacks_mu_);
  old = std::exchange(on_closed_, std::move(next));
}

void UploadQueue::set_on_hold(HoldCallback callback) {
  auto next = callback ? std::make_shared<const HoldCallback>(std::move(callback)) : nullptr;
  std::shared_ptr<const HoldCallback> old;
  std::lock_guard lock(callbacks_mu_);
  old = std::exchange(on_hold_, std::move(next));
}

void UploadQueue::changed() const {
  std::shared_ptr<const ChangeCallback> cb;
  {
    std::lock_guard lock(callbacks_mu_);
    cb = on_change_;
  }
  if (cb) (*cb)();
}

void UploadQueue::report_closed(const std::string& local_id) const {
  std::shared_ptr<const ClosedCallback> cb;
  {
    std::lock_guard lock(callbacks_mu_);
    cb = on_closed_;
  }
  if (cb) (*cb)(local_id);
}

void UploadQueue::held(const QueueHold& hold) const {
  std::shared_ptr<const HoldCallback> cb;
  {
    std::lock_guard lock(callbacks_mu_);
    cb = on_hold_;
  }
  if (cb) (*cb)(hold);
}

// ---- account and wake-up ----

void UploadQueue::set_account(const std::optional<QueueAccount>& account) {
  if (account) {
    std::lock_guard written(written_mu_);
    if (written_ != account) {
      auto stored = write([&](db::Database& c) -> db::Result<std::int64_t> {
        auto st = c.prepare(
            "INSERT INTO accounts (user_id, email) VALUES (?1, ?2) ON CONFLICT(user_id) DO UPDATE SET email = "
            "excluded.email");
        if (!st) return std::unexpected(st.error());
        st->bind(1, std::string_view(account->user_id)).bind(2, std::string_view(account->email));
        return st->run();
      });
      // A failure is retried by the next call, which finds the pair still unwritten.
      if (stored) written_ = account;
    }
  }
  bool changed_user = false;
  {
    std::lock_guard lock(account_mu_);
    std::optional<std::string> next = account ? std::optional<std::string>(account->user_id) : std::nullopt;
    changed_user = account_ != next;
    account_ = std::move(next);
  }
  if (changed_user) wake();
}

std::optional<std::string> UploadQueue::current_account() const {
  std::lock_guard lock(account_mu_);
  return account_;
}

void UploadQueue::wake() {
  {
    std::lock_guard lock(hold_mu_);
    hold_.reset();
  }
  // A failure leaves the due times as they were; the wake-up itself still happens.
  (void)write([](db::Database& c) {
    return db::run_all(c, {"UPDATE meetings SET next_attempt_at = 0 WHERE held IS NULL",
                           "UPDATE pieces SET next_attempt_at = 0 WHERE held IS NULL AND state = 'closed'"});
  });
  wake_.notify();
}

base::rt::Task<void> UploadQueue::woken() { co_await base::wait_async(wake_); }

std::int64_t UploadQueue::now_ms() const {
  const auto since = clock_->wall().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(since).count();
}

}  // namespace movrel_desktop_lib::queue
