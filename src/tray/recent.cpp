#include "tray/recent.hpp"

namespace movrel_desktop_lib::tray::recent {

std::shared_ptr<RecentPoller> RecentPoller::create(std::shared_ptr<api::DeviceApi> api,
                                                   std::shared_ptr<const clock::Clock> clock) {
  return std::shared_ptr<RecentPoller>(new RecentPoller(std::move(api), std::move(clock)));
}

void RecentPoller::watch(const std::string& meeting_id) {
  bool added = false;
  {
    std::lock_guard lock(mu_);
    added = watched_.insert(meeting_id).second;
  }
  if (added) wakeup_.notify();
}

std::vector<api::types::RecentItem> RecentPoller::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

std::optional<snapshot::NotesReady> RecentPoller::notes_ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void RecentPoller::dismiss() {
  std::lock_guard lock(mu_);
  ready_.reset();
}

void RecentPoller::clear() {
  std::lock_guard lock(mu_);
  items_.clear();
  watched_.clear();
  ready_.reset();
}

void RecentPoller::store(std::vector<api::types::RecentItem> items, std::optional<snapshot::NotesReady> ready) {
  std::lock_guard lock(mu_);
  items_ = std::move(items);
  if (ready) ready_ = std::move(ready);
}

std::set<std::string> RecentPoller::watched() const {
  std::lock_guard lock(mu_);
  return watched_;
}

}  // namespace movrel_desktop_lib::tray::recent
