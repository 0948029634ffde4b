#include "capture/restart.hpp"

#include <algorithm>

namespace movrel_desktop_lib::capture::restart {

std::string_view debug_text(GiveUpReason r) {
  return r == GiveUpReason::AttemptWedged ? "AttemptWedged" : "BudgetExhausted";
}

std::string_view debug_text(WatchEvent e) {
  switch (e) {
    case WatchEvent::DefaultOutput: return "DefaultOutput";
    case WatchEvent::DefaultInput: return "DefaultInput";
    case WatchEvent::Processes: return "Processes";
    case WatchEvent::ServiceRestarted: return "ServiceRestarted";
  }
  return "DefaultOutput";
}

std::string debug_text(const MicTarget& t) {
  if (!t.picked) return "Default";
  std::string out = "Picked(\"";
  for (const char c : *t.picked) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

Ms RestartCoordinator::backoff(const RestartPolicy& p, std::uint32_t attempts) {
  const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(p.backoff_base.count(), 0));
  const auto max = static_cast<std::uint64_t>(std::max<std::int64_t>(p.backoff_max.count(), 0));
  if (attempts >= 63 || (base != 0 && base > (max >> attempts))) return p.backoff_max;
  return std::min(Ms(static_cast<std::int64_t>(base << attempts)), p.backoff_max);
}

void RestartCoordinator::set_running() {
  std::lock_guard lock(mu_);
  if (state_ == CoordState::Starting) state_ = CoordState::Running;
}

std::optional<RestartCoordinator::Begun> RestartCoordinator::begin() {
  std::lock_guard lock(mu_);
  if (state_ != CoordState::Running) return std::nullopt;
  attempts_ = 0;
  ++generation_;
  state_ = CoordState::Restarting;
  restarting_generation_ = generation_;
  return Begun{generation_, policy_.first_delay};
}

RestartCoordinator::Failed RestartCoordinator::attempt_failed(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (!restarting_with(generation)) return {Failed::Next::Stop};
  if (attempts_ >= policy_.budget) {
    state_ = CoordState::GaveUp;
    return {Failed::Next::GiveUp};
  }
  const Ms wait = backoff(policy_, attempts_);
  ++attempts_;
  ++generation_;
  restarting_generation_ = generation_;
  return {Failed::Next::Retry, generation_, wait};
}

bool RestartCoordinator::attempt_wedged(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (!restarting_with(generation)) return false;
  state_ = CoordState::GaveUp;
  return true;
}

bool RestartCoordinator::attempt_succeeded(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (!restarting_with(generation)) return false;
  state_ = CoordState::Running;
  attempts_ = 0;
  return true;
}

void RestartCoordinator::stop() {
  std::lock_guard lock(mu_);
  state_ = CoordState::Stopped;
}

CoordState RestartCoordinator::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::uint64_t RestartCoordinator::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

std::uint32_t RestartCoordinator::attempts() const {
  std::lock_guard lock(mu_);
  return attempts_;
}

bool wait_unless_stopped(Ms duration, const std::function<bool()>& stop, base::timing::Timing& t) {
  const std::uint64_t deadline = t.now_ms() + static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  if (stop()) return true;
  for (;;) {
    const std::uint64_t now = t.now_ms();
    if (now >= deadline) return false;
    t.sleep_ms(std::min<std::uint64_t>(deadline - now, static_cast<std::uint64_t>(kPollStep.count())));
    if (stop()) return true;
  }
}

}  // namespace movrel_desktop_lib::capture::restart
