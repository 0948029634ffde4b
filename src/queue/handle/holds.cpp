// The queue-wide hold and the release of the row holds the user may retry.
#include "base/log.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::queue {

std::optional<QueueHold> UploadQueue::global_hold_now() const {
  if (!current_account()) return QueueHold::sign_in();
  std::lock_guard lock(hold_mu_);
  return hold_;
}

std::optional<QueueHold> UploadQueue::other_account_hold() const {
  const auto account = current_account();
  if (!account) return std::nullopt;
  std::lock_guard lock(conn_mu_);
  auto rows = db::active_meetings(conn_);
  if (!rows) return std::nullopt;
  const db::MeetingRow* first_other = nullptr;
  for (const auto& m : *rows) {
    if (m.held) continue;
    if (m.drop_locally()) continue;
    if (m.account_user_id == *account) return std::nullopt;
    if (first_other == nullptr) first_other = &m;
  }
  if (first_other == nullptr) return std::nullopt;
  auto email = db::email_of(conn_, first_other->account_user_id);
  return QueueHold::other_account((email && *email) ? **email : first_other->account_user_id);
}

QueueHold UploadQueue::hold_everything(const QueueHold& hold, std::string_view error_text) {
  base::log::warn(worker::kTarget, "the queue is held: {}", error_text);
  std::lock_guard lock(hold_mu_);
  hold_ = hold;
  return hold;
}

void UploadQueue::lift_soft_holds() {
  std::lock_guard lock(hold_mu_);
  if (hold_ && (hold_->kind == QueueHold::Kind::SignIn || hold_->kind == QueueHold::Kind::WorkspaceInactive)) {
    hold_.reset();
  }
}

std::uint64_t UploadQueue::retry_held() {
  std::uint64_t released = 0;
  {
    auto result = write([](db::Database& c) { return db::release_retryable_holds(c); });
    if (result) {
      released = *result;
    } else {
      base::log::error(kTarget, "could not lift the holds: {}", QueueError::journal(result.error().text));
    }
  }
  wake();
  return released;
}

}  // namespace movrel_desktop_lib::queue
