#pragma once
// The loop of the thread "recording-controller", the only thread that touches the recording
// controller. Everything else reaches it through one channel of `Msg`; it answers `Sync` and
// `GateProbe`, holds back recording starts while an update install holds the gate, turns the
// controller's notices into attention flags and publishes what the windows show.
//
// A pass that throws (the controller, the session, a source, a writer) is contained: the capture
// is aborted, `stopped` is published, and from then on the thread only answers `Sync` and
// `GateProbe` (no view, every flag false) and drops every other message until its senders are gone.
//
//   ControllerThread t(std::move(controller), std::move(rx), deps);
//   auto thread = base::spawn_named("recording-controller", [t = std::move(t)]() mutable { t.run(); });
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "base/notify.hpp"
#include "base/timing.hpp"
#include "clock/clock.hpp"
#include "runtime/messages.hpp"
#include "session/controller/controller.hpp"
#include "tray/recent.hpp"

namespace movrel_desktop_lib::runtime {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::runtime";
inline constexpr std::chrono::milliseconds kReceiveWait{250};
inline constexpr std::uint64_t kTickEveryMs = 250;
inline constexpr std::uint64_t kDiskEveryMs = 5'000;
inline constexpr std::uint64_t kDiskLowBytes = 524'288'000;

// The published state and its lock, shared by the thread (compares and copies) and the snapshot.
struct PublishedCell {
  std::mutex mu;
  Published value;  // under mu

  Published copy() {
    std::lock_guard lock(mu);
    return value;
  }
};

// The first known settings, or a sign-in, taking up a meeting already going on.
struct TakeUp {};

// A held-back start: an event that could start a recording, the start-up recovery, or a take-up.
using Deferred = std::variant<session::machine::SessionEvent, Msg::Launch, TakeUp>;

// True for the events an update install holds back.
bool could_start(const session::machine::SessionEvent& event);

struct ThreadDeps {
  std::shared_ptr<PublishedCell> published;
  std::shared_ptr<base::Notify> changed;
  std::shared_ptr<tray::recent::RecentPoller> recent;  // may be null
  std::shared_ptr<const clock::Clock> clock;
  std::function<std::optional<std::uint64_t>()> free_disk;
  std::function<bool()> call_denied;      // may be empty
  std::function<bool()> accessibility_ok;  // may be empty
  base::timing::Timing* timing = &base::timing::real();  // the receive wait's
  std::shared_ptr<std::atomic<bool>> first_run_test;    // may be null
};

class ControllerThread {
 public:
  ControllerThread(std::unique_ptr<session::controller::Controller> controller, base::Receiver<Msg> rx,
                   ThreadDeps deps);

  // Loops until every sender of the channel is gone, then drops the controller.
  void run();

  // One pass with the message, if any (what run does after each receive).
  void pass(std::optional<Msg> msg);

  bool stopped() const { return stopped_; }
  std::size_t deferred() const { return deferred_.size(); }

 private:
  void release_deferred();
  void carry_out(Msg msg);
  void on_event(session::machine::SessionEvent event);
  void launch();
  // Applied at once; only a take-up they make due waits for an install.
  void change(Msg::PrefsChanged prefs);
  void change(Msg::AccountChanged account);
  void take_up();
  void settle(bool tick_now);
  void take_notices();
  void publish();
  void on_panic();
  update::InstallGate gate_answer() const;

  std::unique_ptr<session::controller::Controller> controller_;
  base::Receiver<Msg> rx_;
  ThreadDeps deps_;
  std::deque<Deferred> deferred_;
  Published published_;
  std::optional<std::string> last_local_id_;
  std::optional<std::uint64_t> disk_checked_at_;
  std::function<bool()> gate_;
  std::uint64_t last_tick_ = 0;
  bool stopped_ = false;
};

}  // namespace movrel_desktop_lib::runtime
