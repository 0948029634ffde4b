#include <limits>

#include "detect/ask.hpp"

namespace movrel_desktop_lib::detect::ask {

bool AskBook::should_ask(const rules::DetectedCall& call, std::uint64_t now_ms) const {
  if (!call.ask) return false;
  const auto* s = state(call.app_key);
  if (s == nullptr) return true;
  if (const auto* snoozed = std::get_if<Snoozed>(s)) return now_ms >= snoozed->until_ms;
  return false;
}

void AskBook::asked(const rules::DetectedCall& call) { states_.insert_or_assign(call.app_key, Asked{}); }

void AskBook::expired(const rules::DetectedCall& call, std::uint64_t now_ms) {
  const auto* s = state(call.app_key);
  if (s != nullptr && std::holds_alternative<Declined>(*s)) return;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const auto until = now_ms > kMax - kSnoozeMs ? kMax : now_ms + kSnoozeMs;
  states_.insert_or_assign(call.app_key, Snoozed{until});
}

void AskBook::decline(const std::string& app_key) { states_.insert_or_assign(app_key, Declined{}); }

void AskBook::forget(const std::string& app_key) { states_.erase(app_key); }

const State* AskBook::state(const std::string& app_key) const {
  const auto it = states_.find(app_key);
  return it == states_.end() ? nullptr : &it->second;
}

}  // namespace movrel_desktop_lib::detect::ask
