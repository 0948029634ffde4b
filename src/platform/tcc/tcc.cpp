#include "platform/tcc/tcc.hpp"

namespace movrel_desktop_lib::platform::tcc {

void SimFramework::set_present(bool present) {
  std::lock_guard lock(state_->mu);
  state_->present = present;
}
void SimFramework::set_answer(std::int32_t answer) {
  std::lock_guard lock(state_->mu);
  state_->answer = answer;
}
int SimFramework::lookups() const {
  std::lock_guard lock(state_->mu);
  return state_->lookups;
}
int SimFramework::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}
std::string SimFramework::last_service() const {
  std::lock_guard lock(state_->mu);
  return state_->last_service;
}

std::optional<PreflightFn> SimFramework::find_preflight() {
  std::lock_guard lock(state_->mu);
  ++state_->lookups;
  if (!state_->present) return std::nullopt;
  return PreflightFn([state = state_](std::string_view service) {
    std::lock_guard lock(state->mu);
    ++state->calls;
    state->last_service = std::string(service);
    return state->answer;
  });
}

}  // namespace movrel_desktop_lib::platform::tcc
