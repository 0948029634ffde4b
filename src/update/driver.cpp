#include "update/driver.hpp"

#include <boost/system/system_error.hpp>

#include "base/async.hpp"
#include "update/without_urls.hpp"

namespace movrel_desktop_lib::update {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::update";
constexpr std::uint64_t kSixHoursMs = 21'600'000;
constexpr std::uint64_t kRetryMs = 30'000;
constexpr std::uint64_t kWakeDelayMs = 60'000;
constexpr std::uint64_t kCheckLimitMs = 30'000;
constexpr std::uint64_t kTenMinutesMs = 600'000;

// Ends when the receiver has something to take (or is closed) without taking it.
template <class R>
base::rt::Task<void> readable(R& rx) {
  base::rt::detail::Arm arm = [&rx](base::detail::WakeupPtr wake) { return rx.arm(std::move(wake)); };
  co_await base::rt::detail::wait_woken(std::move(arm));
}

template <class R>
base::rt::Task<void> readable_until(R& rx, Timer& timer, std::uint64_t due) {
  co_await base::rt::race(readable(rx), timer.sleep_until(due));
}

}  // namespace

void Reporter::report(UpdateKind kind, std::optional<std::string> version) {
  UpdateState state{kind, std::move(version)};
  if (last_ == state) return;
  if (sink_) sink_(state);
  last_ = std::move(state);
}

std::pair<base::log::Level, std::string> check_line(CheckReason reason, std::string_view version,
                                                    const BackendResult<std::optional<std::string>>& result) {
  const auto name = check_reason_name(reason);
  if (!result) {
    return {base::log::Level::warn, fmt::format("update check ({}): failed: {}", name, without_urls(result.error()))};
  }
  if (!*result) return {base::log::Level::info, fmt::format("update check ({}): {} is the newest", name, version)};
  return {base::log::Level::info, fmt::format("update check ({}): found {}", name, **result)};
}

Driver::Driver(Deps deps)
    : mailbox_{std::move(deps.mailbox), true},
      clock_(std::move(deps.clock)),
      timer_(std::move(deps.timer)),
      backend_(std::move(deps.backend)),
      version_(std::move(deps.version)),
      reporter_(std::move(deps.sink)),
      gate_(std::move(deps.gate)),
      installing_(std::move(deps.installing)),
      pick_source_(std::move(deps.pick)),
      pick_(std::random_device{}()) {}

base::rt::Task<void> Driver::run() {
  const std::uint64_t start = timer_->now_ms();
  next_six_hours_ = start;  // both timers tick at once
  next_retry_ = start;
  for (;;) {
    const Source source = co_await next_source();
    const std::uint64_t now = timer_->now_ms();
    switch (source) {
      case Source::six_hours: {
        next_six_hours_ = now + kSixHoursMs;  // a late tick moves the later ones
        const CheckReason reason = first_tick_ ? CheckReason::launch : CheckReason::schedule;
        first_tick_ = false;
        (void)co_await cycle(reason);
        break;
      }
      case Source::mailbox: {
        const Reason reason = *held_;
        held_.reset();
        co_await early(reason);
        break;
      }
      case Source::deadline:
        deadline_.reset();
        co_await forced(CheckReason::wake);
        break;
      case Source::retry:
        next_retry_ = now + kRetryMs;
        co_await try_install();
        break;
    }
  }
}

base::rt::Task<Driver::Source> Driver::next_source() {
  for (;;) {
    if (mailbox_.open && !held_) {
      auto got = mailbox_.rx.try_recv();
      if (got) held_ = *got;
      else if (got.error() == base::TryRecvError::closed) mailbox_.open = false;
    }
    const std::uint64_t now = timer_->now_ms();
    Source ready[4];
    std::size_t n = 0;
    if (now >= next_six_hours_) ready[n++] = Source::six_hours;
    if (held_) ready[n++] = Source::mailbox;
    if (deadline_ && now >= *deadline_) ready[n++] = Source::deadline;
    if (pending_ && now >= next_retry_) ready[n++] = Source::retry;
    if (n > 0) {
      const std::size_t i = pick_source_ ? pick_source_(n) : std::uniform_int_distribution<std::size_t>(0, n - 1)(pick_);
      co_return ready[std::min(i, n - 1)];
    }

    std::uint64_t due = next_six_hours_;
    if (deadline_) due = std::min(due, *deadline_);
    if (pending_) due = std::min(due, next_retry_);
    if (mailbox_.open) {
      co_await readable_until(mailbox_.rx, *timer_, due);
    } else {
      co_await timer_->sleep_until(due);
    }
  }
}

void Driver::set_wake_deadline() {
  if (!deadline_) deadline_ = timer_->now_ms() + kWakeDelayMs;  // several wakes within a minute give one check
}

base::rt::Task<void> Driver::early(Reason reason) {
  switch (reason) {
    case Reason::app_outdated: co_await forced(CheckReason::app_outdated); break;
    case Reason::min_version: co_await forced(CheckReason::min_version); break;
    case Reason::wake: set_wake_deadline(); break;
    case Reason::person:
      last_check_ = clock_->mono_ms();
      asked_ = true;
      reporter_.report(UpdateKind::checking, std::nullopt);
      (void)co_await cycle(CheckReason::person);
      break;
  }
}

base::rt::Task<void> Driver::forced(CheckReason reason) {
  const std::uint64_t now = clock_->mono_ms();
  const auto old = last_check_;
  if (old) {
    const std::uint64_t ago = now > *old ? now - *old : 0;
    if (ago < kTenMinutesMs) {
      if (reason == CheckReason::wake) {
        base::log::info(kTarget, "update check (wake): skipped, the last check was {} min ago", ago / 60'000);
      }
      co_await try_install();
      co_return;
    }
  }
  last_check_ = now;
  const Cycle result = co_await cycle(reason);
  // A wake check that could not reach the feed, and that nobody waited for, does not count.
  if (reason == CheckReason::wake && !result.reached && !result.asked) last_check_ = old;
}

void Driver::during_request(Reason reason, During during) {
  switch (reason) {
    case Reason::app_outdated:
    case Reason::min_version: break;  // a check is already running
    case Reason::wake: set_wake_deadline(); break;
    case Reason::person:
      if (during == During::download) break;  // no "checking" while a download runs
      asked_ = true;
      last_check_ = clock_->mono_ms();
      reporter_.report(UpdateKind::checking, std::nullopt);
      break;
  }
}

template <class T>
base::rt::Task<T> Driver::until(base::rt::JoinHandle<T>& task, During during) {
  // What the idle loop took from the mailbox with this handler's source is handled here, as if it
  // had come a moment later.
  if (held_) {
    const Reason reason = *held_;
    held_.reset();
    during_request(reason, during);
  }
  for (;;) {
    auto done = task.result.try_recv();
    const bool task_ready = done || done.error() != base::oneshot::Error::empty;
    std::optional<Reason> request;
    if (mailbox_.open) {
      auto got = mailbox_.rx.try_recv();
      if (got) request = *got;
      else if (got.error() == base::TryRecvError::closed) mailbox_.open = false;
    }
    // A request that comes with the task's end is handled before the handler goes on.
    if (request) during_request(*request, during);
    if (task_ready) {
      if (!done) co_return T(std::unexpect, "the update task stopped");
      co_return std::move(*done);
    }
    if (request) continue;
    if (mailbox_.open) {
      co_await base::rt::race(readable(task.result), readable(mailbox_.rx));
    } else {
      co_await readable(task.result);
    }
  }
}

base::rt::Task<Driver::CheckResult> Driver::limited_check() {
  const std::uint64_t due = timer_->now_ms() + kCheckLimitMs;
  auto outcome = co_await base::rt::race(backend_->check(), timer_->sleep_until(due));
  if (outcome.index() == 1) co_return std::unexpected(fmt::format("timed out after {} s", kCheckLimitMs / 1000));
  co_return std::move(std::get<0>(outcome));
}

base::rt::Task<BackendResult<void>> Driver::run_download() { co_return co_await backend_->download(); }

base::rt::Task<Driver::Cycle> Driver::cycle(CheckReason reason) {
  auto check = base::rt::spawn(limited_check(), "update-check");
  CheckResult result = co_await until(check, During::check);
  const bool asked = std::exchange(asked_, false);
  const bool reached = result.has_value();
  const auto [level, line] = check_line(reason, version_, result);
  base::log::write(level, kTarget, line);

  if (!result) {
    if (asked) reporter_.report(UpdateKind::check_failed, std::nullopt);
  } else if (!*result) {
    if (!pending_) reporter_.report(UpdateKind::up_to_date, version_);
  } else if (const std::string v = **result; pending_ != v && installed_ != v) {
    reporter_.report(UpdateKind::downloading, v);
    auto download = base::rt::spawn(run_download(), "update-download");
    auto done = co_await until(download, During::download);
    if (done) {
      base::log::info(kTarget, "update {} is downloaded", v);
      pending_ = v;
    } else {
      base::log::warn(kTarget, "update {} could not be downloaded: {}", v, without_urls(done.error()));
      reporter_.report(UpdateKind::failed, v);
      pending_.reset();
    }
  }
  if (reporter_.last() && reporter_.last()->kind == UpdateKind::checking && !pending_) {
    reporter_.report(UpdateKind::up_to_date, version_);
  }
  co_await try_install();
  co_return Cycle{reached, asked};
}

base::rt::Task<void> Driver::try_install() {
  if (!pending_) co_return;
  const std::string v = *pending_;
  installing_->store(true);
  const InstallGate answer = co_await gate_();
  if (!answer.allows_install()) {
    installing_->store(false);
    reporter_.report(UpdateKind::ready_after_call, v);
    co_return;
  }
  reporter_.report(UpdateKind::installing, v);
  base::log::info(kTarget, "installing update {}", v);
  auto done = co_await backend_->install();
  if (done) {
    installed_ = v;  // installing stays set until the restart
    pending_.reset();
    co_return;
  }
  base::log::error(kTarget, "update {} could not be installed: {}", v, without_urls(done.error()));
  reporter_.report(UpdateKind::failed, v);
  pending_.reset();
  installing_->store(false);
}

}  // namespace movrel_desktop_lib::update
