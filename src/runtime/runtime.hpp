#pragma once
// The recorder as the rest of the application sees it. Built once at start-up with `start`, kept
// as a shared handle, and called from any thread: the UI commands, the detection feed, the power
// pump, the permission watch, the sign-in resume, the update schedule and the settings sync. It
// starts the thread "recording-controller", which owns the recording controller; every other
// thread reaches the controller only through `send`, and reads the recorder's state through
// `snapshot`.
//
//   auto runtime = runtime::Runtime::start(std::move(parts));
//   runtime->feed(sample);                             // each detection sample
//   runtime->command(runtime::Command::Stop{});
//   runtime->stop();                                   // closes the channel and joins the thread
//
// Rules a caller cannot guess:
// - No operation blocks longer than its short locks, except `sync_within` and `stop`.
// - A message that cannot be delivered (the thread is gone) is dropped and logged; the caller is
//   not told.
// - Lock order: `synced_user` before the channel's lock; every other lock is taken alone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/device_api.hpp"
#include "auth/session.hpp"
#include "base/channel.hpp"
#include "base/notify.hpp"
#include "detect/pipeline.hpp"
#include "queue/handle/upload_queue.hpp"
#include "runtime/controller_thread.hpp"
#include "runtime/messages.hpp"
#include "runtime/throttle.hpp"
#include "session/controller/controller.hpp"
#include "settings/seen.hpp"
#include "settings/sync/sync.hpp"
#include "tray/recent.hpp"
#include "tray/snapshot.hpp"
#include "update/handle.hpp"
#include "update/install_gate.hpp"

namespace movrel_desktop_lib::runtime {

inline constexpr std::chrono::milliseconds kGateWait{3'000};
inline constexpr std::uint64_t kOutdatedAskEveryMs = 60'000;
inline constexpr std::uint64_t kQueueReadEveryMs = 1'000;

struct RuntimeParts {
  session::controller::ControllerParts controller;  // its recordings root is the one probed for space
  std::string app_version;
  std::shared_ptr<queue::UploadQueue> queue;
  std::shared_ptr<api::DeviceApi> api;
  std::shared_ptr<const clock::Clock> clock;
  // The account to show and record for: the live one, or the remembered one when signed out.
  std::function<std::optional<auth::session::Account>()> account;
  std::function<bool()> signed_out_remotely;
  std::function<bool()> signed_in;
  std::function<bool()> call_denied;
  std::function<std::optional<std::uint64_t>()> free_disk;  // empty: the recordings volume's
  std::function<bool()> accessibility_ok;
  api::types::Platform platform = api::types::Platform::Mac;
};

// The workspace settings and local facts the recorder acts on.
struct LiveSettings {
  std::optional<api::types::ConsentLine> consent;
  // Microseconds: the service's "until further notice" (the year 9999) does not fit in a WallTime.
  std::optional<base::time::SysTime> paused_until;
  bool known = false;
  std::string owner;  // whose settings `known` ones are
  bool badge_visible = false;
  bool private_allowed = true;
  bool first_run_done = true;
  api::types::RecordMode record_mode = api::types::RecordMode::Auto;
  std::optional<locale::Locale> locale;

  SettingsInForce in_force() const;
};

struct QueueRead {
  std::optional<queue::QueueHold> hold;
  std::vector<queue::UnsentMeeting> unsent;
  queue::QueueStats stats;
};

// The update requests of the recorder: the service's "too old", the workspace's minimum version
// and the computer's wake. Nothing is sent until the update schedule connects its handle.
class UpdateAsk {
 public:
  explicit UpdateAsk(std::shared_ptr<const clock::Clock> clock) : clock_(std::move(clock)) {}

  // At most one request per minute, counted from the first one actually sent.
  void app_outdated();
  void connect(update::UpdateHandle handle);
  std::optional<update::UpdateHandle> handle() const;

 private:
  const std::shared_ptr<const clock::Clock> clock_;
  mutable std::mutex handle_mu_;
  std::optional<update::UpdateHandle> handle_;  // under handle_mu_
  std::mutex last_mu_;
  std::optional<std::uint64_t> last_ask_ms_;  // under last_mu_
};

class Runtime final : public settings::sync::SettingsSink {
 public:
  // Returns once the controller thread is started; never fails (without a thread every send is
  // logged and dropped).
  static std::shared_ptr<Runtime> start(RuntimeParts parts);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Closes the channel (the runtime's senders and the queue's meeting-closed one) and joins the
  // controller thread, which ends after the message it is carrying out. Later sends are dropped.
  void stop();

  void send(Msg msg);
  void command(Command cmd);
  void feed(const detect::Observed& sample);
  std::optional<auth::session::Account> sync_account();
  // True when the controller thread answered within `timeout`.
  bool sync_within(std::chrono::milliseconds timeout);
  tray::snapshot::AppSnapshot snapshot();
  // What `snapshot` is shaped from, gathered under the runtime's locks.
  tray::snapshot::SnapshotInputs snapshot_inputs();

  void set_update(tray::snapshot::UpdateState state);
  void set_seen_apps(std::shared_ptr<settings::seen::SeenApps> list);
  void set_extra_apps(std::vector<api::types::ExtraApp> apps);
  void set_badge_visible(bool visible);
  void set_first_run_done(bool done);
  void set_extra_attention(std::vector<tray::snapshot::Attention> items);
  void set_resume_line(std::optional<tray::snapshot::Attention> item);
  // Set for the length of a first-run audio test; the controller reports it to the install gate.
  void set_first_run_test(bool running) { first_run_test_->store(running); }
  void apply_settings(api::types::RecordMode mode, std::optional<clock::WallTime> paused_until);
  void forget_settings();

  bool is_outdated() const;
  void connect_updates(update::UpdateHandle handle);
  void wake_updates();

  // settings::sync::SettingsSink
  void install(const settings::sync::Installed& settings) override;
  void set_paused_until(std::optional<settings::sync::DateTime> until) override;
  void forget() override;

  // Woken whenever what a window shows may have changed / after every upload worker turn.
  const std::shared_ptr<base::Notify>& changed() const { return changed_; }
  const std::shared_ptr<base::Notify>& queue_changed() const { return queue_changed_; }
  Published published() const { return published_->copy(); }
  const std::shared_ptr<UpdateAsk>& update_ask() const { return update_ask_; }
  const std::shared_ptr<queue::UploadQueue>& queue() const { return queue_; }
  const std::shared_ptr<tray::recent::RecentPoller>& recent() const { return recent_; }

 private:
  struct ClosedSender {
    std::mutex mu;
    std::optional<base::Sender<Msg>> tx;  // under mu
  };
  struct Detection {
    detect::pipeline::DetectionPipeline pipeline;
    std::vector<api::types::ExtraApp> extra_apps;
  };

  explicit Runtime(RuntimeParts& parts);
  void send_prefs();
  void apply_mode(api::types::RecordMode mode, std::optional<base::time::SysTime> paused_until, std::string owner);
  QueueRead read_queue(const std::optional<auth::session::Account>& account);

  std::mutex tx_mu_;
  std::optional<base::Sender<Msg>> tx_;  // under tx_mu_; none after stop
  std::shared_ptr<ClosedSender> closed_tx_ = std::make_shared<ClosedSender>();
  std::shared_ptr<PublishedCell> published_ = std::make_shared<PublishedCell>();
  std::shared_ptr<base::Notify> changed_ = std::make_shared<base::Notify>();
  std::shared_ptr<base::Notify> queue_changed_ = std::make_shared<base::Notify>();
  std::shared_ptr<std::atomic<bool>> first_run_test_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex pipeline_mu_;
  Detection detection_;  // under pipeline_mu_
  mutable std::mutex live_mu_;
  LiveSettings live_;  // under live_mu_
  std::shared_ptr<tray::recent::RecentPoller> recent_;
  std::shared_ptr<queue::UploadQueue> queue_;
  std::shared_ptr<const clock::Clock> clock_;
  std::string app_version_;
  std::function<std::optional<auth::session::Account>()> account_;
  std::function<bool()> signed_out_remotely_;
  std::function<bool()> signed_in_;
  std::mutex synced_mu_;
  std::optional<std::optional<std::string>> synced_user_;  // under synced_mu_; outer none: never synced
  std::mutex queue_read_mu_;
  throttle::Throttled<QueueRead> queue_read_{0, std::nullopt, kQueueReadEveryMs};  // under queue_read_mu_
  std::mutex extra_mu_;
  std::vector<tray::snapshot::Attention> extra_attention_;  // under extra_mu_
  std::mutex update_mu_;
  tray::snapshot::UpdateState update_;  // under update_mu_
  std::mutex seen_mu_;
  std::shared_ptr<settings::seen::SeenApps> seen_apps_;  // under seen_mu_
  std::shared_ptr<UpdateAsk> update_ask_;
  mutable std::mutex min_version_mu_;
  std::optional<std::string> min_version_;  // under min_version_mu_
  std::mutex resume_mu_;
  std::optional<tray::snapshot::Attention> resume_line_;  // under resume_mu_
  api::types::Platform platform_;
  std::mutex thread_mu_;
  std::jthread thread_;  // under thread_mu_
};

// What the power pump calls for each power event.
struct RuntimePower {
  std::shared_ptr<Runtime> runtime;

  void will_sleep(std::uint64_t at_ms) const;
  // Wakes the upload queue and the update checker before the session hears of the wake.
  void did_wake() const;
};

// The recorder's install gate for the update driver: asks the controller thread whether a
// recording is in progress and holds the install when no answer comes within `wait`.
update::GateFn gate_probe(std::shared_ptr<Runtime> runtime, std::chrono::milliseconds wait = kGateWait);

// One call of that gate, blocking its caller up to `wait`.
update::InstallGate probe_gate(const std::shared_ptr<Runtime>& runtime, std::chrono::milliseconds wait);

}  // namespace movrel_desktop_lib::runtime
