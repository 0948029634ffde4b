#pragma once
// The update driver: one long-lived task that owns every piece of update state. It checks at
// start-up and every six hours, 60 s after a wake, when a person asks and when the recorder learns
// that this build is outdated; downloads what is newer at once; and installs it when the install
// gate allows, retrying every 30 s while the gate holds. A successful install restarts the
// application (the backend asks the shell).
//
// Handlers run one at a time. While a check or a download runs, requests are still taken from
// the mailbox (Mailbox::until): a wake sets its deadline, a person's request during a check shows
// "checking", everything else is dropped. A request that the idle loop took together with the
// source it chose is the chosen handler's to take in the same way. A check has a 30-s limit; a download has none of the
// driver's own: the updater's stall limit ends a download that stops moving.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "update/backend.hpp"
#include "update/handle.hpp"
#include "update/install_gate.hpp"
#include "update/state.hpp"
#include "update/timer.hpp"

namespace movrel_desktop_lib::update {

using StateSink = std::function<void(const UpdateState&)>;

// Reports the visible state, leaving out a repeat of the last one.
class Reporter {
 public:
  explicit Reporter(StateSink sink) : sink_(std::move(sink)) {}
  void report(UpdateKind kind, std::optional<std::string> version);
  const std::optional<UpdateState>& last() const { return last_; }

 private:
  std::optional<UpdateState> last_;
  StateSink sink_;
};

// The level and text of one check's outcome; `result` is an error text, nothing newer, or the
// offered version.
std::pair<base::log::Level, std::string> check_line(CheckReason reason, std::string_view version,
                                                    const BackendResult<std::optional<std::string>>& result);

// The receiving end of the driver's requests.
struct Mailbox {
  base::Receiver<Reason> rx;
  bool open = true;
};

class Driver {
 public:
  struct Deps {
    std::shared_ptr<UpdateBackend> backend;
    GateFn gate;
    StateSink sink;
    std::shared_ptr<clock::Clock> clock;
    std::shared_ptr<Timer> timer;
    std::string version;
    base::Receiver<Reason> mailbox;
    std::shared_ptr<std::atomic<bool>> installing;
    // Which of n sources that are ready together the idle loop takes; default: one at random.
    std::function<std::size_t(std::size_t n)> pick;
  };
  explicit Driver(Deps deps);

  // The driver task's body; never returns.
  base::rt::Task<void> run();

  // Each of these is one handler of the loop; public for the loop's tests.
  base::rt::Task<void> early(Reason reason);
  base::rt::Task<void> forced(CheckReason reason);
  struct Cycle {
    bool reached = false;
    bool asked = false;
  };
  base::rt::Task<Cycle> cycle(CheckReason reason);
  base::rt::Task<void> try_install();

 private:
  enum class During { check, download };
  using CheckResult = BackendResult<std::optional<std::string>>;

  template <class T>
  base::rt::Task<T> until(base::rt::JoinHandle<T>& task, During during);
  void during_request(Reason reason, During during);
  void set_wake_deadline();
  base::rt::Task<CheckResult> limited_check();
  base::rt::Task<BackendResult<void>> run_download();

  // The idle loop's wait: the next ready source, chosen at random when several are.
  enum class Source { six_hours, mailbox, deadline, retry };
  base::rt::Task<Source> next_source();

  std::optional<std::uint64_t> last_check_;
  std::optional<std::uint64_t> deadline_;
  Mailbox mailbox_;
  std::optional<Reason> held_;  // taken from the mailbox while another source was chosen
  std::shared_ptr<clock::Clock> clock_;
  std::shared_ptr<Timer> timer_;
  bool asked_ = false;
  std::shared_ptr<UpdateBackend> backend_;
  std::string version_;
  std::optional<std::string> pending_;
  std::optional<std::string> installed_;
  Reporter reporter_;
  GateFn gate_;
  std::shared_ptr<std::atomic<bool>> installing_;
  std::uint64_t next_six_hours_ = 0;
  std::uint64_t next_retry_ = 0;
  bool first_tick_ = true;
  std::function<std::size_t(std::size_t)> pick_source_;
  std::minstd_rand pick_;
};

}  // namespace movrel_desktop_lib::update
