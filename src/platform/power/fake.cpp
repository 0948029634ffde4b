#include "platform/power/source.hpp"

#include <utility>

namespace movrel_desktop_lib::platform::power {

std::expected<void, PowerError> FakePowerSource::watch(Handler on_change, std::function<void()> ready,
                                                       std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (fail_) return std::unexpected(PowerError{*std::exchange(fail_, std::nullopt)});
  handler_ = std::move(on_change);
  lock.unlock();
  ready();
  lock.lock();
  cv_.wait(lock, stop, [] { return false; });
  handler_ = nullptr;
  return {};
}

void FakePowerSource::fail_with(std::string detail) {
  std::lock_guard lock(mu_);
  fail_ = std::move(detail);
}

bool FakePowerSource::watching() const {
  std::lock_guard lock(mu_);
  return handler_ != nullptr;
}

void FakePowerSource::post(Change change) {
  // Held while the handler runs, so the watcher cannot unregister under it.
  std::lock_guard lock(mu_);
  if (handler_) handler_(change);
}

}  // namespace movrel_desktop_lib::platform::power
