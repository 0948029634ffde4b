#pragma once
// The upload queue's shared handle: one per process, callable from any thread. It owns the journal
// connection (behind its mutex), the current account, the queue-wide hold, the worker's wake-up, and
// the callbacks and observer through which the rest of the app hears what happened. Callbacks and
// the observer are always called after every queue lock is released.
//
// The handle is the queue module's face, so it keeps the module's namespace (`queue::UploadQueue`)
// while its sources live in handle/ beside the journal (db/) and the upload worker (worker/).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/notify.hpp"
#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "pieces/types.hpp"
#include "queue/db/journal.hpp"
#include "queue/error.hpp"
#include "queue/records.hpp"
#include "queue/types.hpp"
#include "transcribe/meeting_lookup.hpp"

namespace movrel_desktop_lib::api {
class DeviceApi;
}

namespace movrel_desktop_lib::queue {

class UploadQueue final : public transcribe::MeetingLookup {
 public:
  using ChangeCallback = std::function<void()>;
  using ClosedCallback = std::function<void(const std::string& local_id)>;
  using HoldCallback = std::function<void(const QueueHold& hold)>;

  // Creates the recordings root, opens the journal and repairs what a previous run left behind.
  static std::expected<std::shared_ptr<UploadQueue>, QueueError> open(const std::filesystem::path& journal_path,
                                                                      const std::filesystem::path& recordings_root,
                                                                      std::shared_ptr<api::DeviceApi> api,
                                                                      std::shared_ptr<const clock::Clock> clock,
                                                                      std::optional<std::string> account);

  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // ---- callbacks and observer ----
  void set_observer(std::shared_ptr<QueueObserver> observer);
  std::shared_ptr<QueueObserver> observer() const;
  void set_on_change(ChangeCallback callback);
  void set_on_closed(ClosedCallback callback);
  void set_on_hold(HoldCallback callback);
  // Calls the change callback, if any.
  void changed() const;
  // Calls the closed callback, if any, for a meeting the service no longer has while it is recorded.
  void report_closed(const std::string& local_id) const;
  // Whether a closed callback is installed (a recording can then be told to stop).
  bool has_on_closed() const {
    std::lock_guard lock(callbacks_mu_);
    return on_closed_ != nullptr;
  }

  // ---- account and wake-up ----
  void set_account(const std::optional<QueueAccount>& account);
  std::optional<std::string> current_account() const;
  // Empties the queue-wide hold, makes every unheld row due now and wakes the worker.
  void wake();
  // Completes when the wake notification is given, at once when one is stored (several count as one).
  base::rt::Task<void> woken();
  // The same notification, for plain threads and tests.
  base::Notify& wake_notify() { return wake_; }
  std::int64_t now_ms() const;

  // Runs fn(connection) under the connection lock and gives its result as it is.
  template <class F>
  auto locked(F&& fn) -> std::invoke_result_t<F, db::Database&> {
    std::lock_guard lock(conn_mu_);
    return std::forward<F>(fn)(conn_);
  }
  // Runs fn(connection) under the connection lock inside one transaction (db::transaction). Every
  // change the queue makes to its journal goes through here.
  template <class F>
  auto write(F&& fn) -> std::invoke_result_t<F, db::Database&> {
    std::lock_guard lock(conn_mu_);
    const std::int64_t before = conn_.total_changes();
    auto r = db::transaction(conn_, std::forward<F>(fn));
    if (conn_.total_changes() != before) ++changes_;
    return r;
  }

  // Where the journal stands now; none when SQLite cannot tell.
  using Version = JournalVersion;
  std::optional<Version> version() const {
    std::lock_guard lock(conn_mu_);
    return version_locked();
  }
  // Runs a journal read under the connection lock; a SQLite error comes back as `Journal`.
  template <class F>
  auto read(F&& fn) -> std::expected<typename std::invoke_result_t<F, db::Database&>::value_type, QueueError> {
    auto r = locked(std::forward<F>(fn));
    if (!r) return std::unexpected(QueueError::journal(r.error().text));
    if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
      return {};
    } else {
      return std::move(*r);
    }
  }

  // ---- entering and changing meetings ----
  std::expected<void, QueueError> add_meeting(const LocalMeeting& meeting);
  std::expected<void, QueueError> add_piece(const std::string& local_id, const pieces::ClosedPiece& piece);
  std::expected<void, QueueError> set_finish(const std::string& local_id, const FinishRequest& finish);
  std::expected<void, QueueError> set_private(const std::string& local_id);
  std::expected<void, QueueError> discard(const std::string& local_id);

  // ---- reads (never fail: a journal error gives the empty answer) ----
  QueueStats stats() const;
  std::vector<UnsentMeeting> unsent_meetings_for(std::string_view user_id) const;
  std::vector<std::string> meetings() const;
  std::optional<MeetingInfo> meeting_info(std::string_view local_id) const;
  std::vector<PieceInfo> pieces(std::string_view local_id) const;
  std::optional<CreateMeetingRequest> create_request(std::string_view local_id) const;
  std::optional<std::string> server_meeting_id(std::string_view local_id) const;

  // transcribe::MeetingLookup
  std::optional<std::string> server_id(std::string_view local_id) const override;
  bool finish_sent(std::string_view local_id) const override;
  std::vector<std::string> recording() const override;
  std::optional<bool> known(std::string_view local_id) const override;

  // ---- holds ----
  // SignIn while nobody is signed in, else the stored hold.
  std::optional<QueueHold> global_hold_now() const;
  // OtherAccount when only other accounts' meetings wait.
  std::optional<QueueHold> other_account_hold() const;
  // Stores a queue-wide hold (logged as a warning with `error_text`) and gives it back.
  QueueHold hold_everything(const QueueHold& hold, std::string_view error_text);
  // Empties a stored SignIn or WorkspaceInactive hold.
  void lift_soft_holds();
  // Calls the hold callback, if any.
  void held(const QueueHold& hold) const;
  // Releases the holds the user may retry and wakes the queue; the number of rows released.
  std::uint64_t retry_held();

  // ---- files ----
  static void after_confirmed(const std::filesystem::path& root, std::string_view local_id,
                              std::span<const std::filesystem::path> paths);
  const std::filesystem::path& recordings_root() const { return root_; }
  const std::shared_ptr<api::DeviceApi>& api() const { return api_; }
  const clock::Clock& clock() const { return *clock_; }

 private:
  UploadQueue(std::filesystem::path root, std::shared_ptr<api::DeviceApi> api,
              std::shared_ptr<const clock::Clock> clock, db::Database conn, std::optional<std::string> account);
  std::expected<void, QueueError> recover_after_restart();
  std::optional<MeetingInfo> info_locked(std::string_view local_id) const;
  std::optional<Version> version_locked() const;
  // `whole`: every read succeeded.
  QueueStats stats_locked(const std::optional<std::string>& account, bool& whole) const;
  // The figures this connection keeps, counted again first when another connection changed the
  // journal since they were last counted.
  db::Result<db::KeptFigures> kept_figures_locked(const std::optional<std::string>& account) const;
  // The oldest unheld meeting of the account with pieces still to confirm, with its progress.
  std::expected<std::optional<Uploading>, QueueError> uploading_locked(const std::string& account) const;

  const std::filesystem::path root_;
  const std::shared_ptr<api::DeviceApi> api_;
  const std::shared_ptr<const clock::Clock> clock_;

  mutable std::mutex conn_mu_;
  mutable db::Database conn_;
  std::uint64_t changes_ = 0;  // guarded by conn_mu_: transactions that changed a row
  mutable std::int64_t counted_outside_ = 0;  // guarded by conn_mu_: the outside version the kept figures follow
  struct StatsAt {
    Version version;
    std::optional<std::string> account;
    QueueStats stats;
  };
  // The snapshot asks for the figures every second; between changes they are given from here.
  mutable std::optional<StatsAt> stats_at_;  // guarded by conn_mu_

  mutable std::mutex account_mu_;
  std::optional<std::string> account_;

  std::mutex written_mu_;
  std::optional<QueueAccount> written_;

  mutable std::mutex hold_mu_;
  std::optional<QueueHold> hold_;

  mutable std::mutex callbacks_mu_;
  std::shared_ptr<const ChangeCallback> on_change_;
  std::shared_ptr<const ClosedCallback> on_closed_;
  std::shared_ptr<const HoldCallback> on_hold_;
  std::shared_ptr<QueueObserver> observer_;

  base::Notify wake_;
};

}  // namespace movrel_desktop_lib::queue
