#pragma once
// The recent meetings the tray lists, and the meetings it follows until the service has their
// notes. Shared and callable from any thread; one lock guards the state. Its polling task waits on
// `wakeup()` and hands each answer to `store`.
//
//   auto recent = tray::recent::RecentPoller::create(api, clock);
//   recent->watch("srv-12");          // follow a meeting the queue sent
//   auto items = recent->items();
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/device_api.hpp"
#include "api/types/recent.hpp"
#include "base/notify.hpp"
#include "clock/clock.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::tray::recent {

class RecentPoller {
 public:
  static std::shared_ptr<RecentPoller> create(std::shared_ptr<api::DeviceApi> api,
                                              std::shared_ptr<const clock::Clock> clock);

  void watch(const std::string& meeting_id);
  std::vector<api::types::RecentItem> items() const;
  std::optional<snapshot::NotesReady> notes_ready() const;
  // Drops the pending notes-ready notice (a new recording started).
  void dismiss();
  // Forgets the items, the followed ids and the notice (the account changed).
  void clear();
  void wake() { wakeup_.notify(); }

  // The polling task's side.
  void store(std::vector<api::types::RecentItem> items, std::optional<snapshot::NotesReady> ready);
  std::set<std::string> watched() const;
  base::Notify& wakeup() { return wakeup_; }
  const std::shared_ptr<api::DeviceApi>& device_api() const { return api_; }

 private:
  RecentPoller(std::shared_ptr<api::DeviceApi> api, std::shared_ptr<const clock::Clock> clock)
      : api_(std::move(api)), clock_(std::move(clock)) {}

  const std::shared_ptr<api::DeviceApi> api_;
  const std::shared_ptr<const clock::Clock> clock_;
  base::Notify wakeup_;
  mutable std::mutex mu_;
  std::vector<api::types::RecentItem> items_;      // under mu_
  std::set<std::string> watched_;                  // under mu_
  std::optional<snapshot::NotesReady> ready_;      // under mu_
};

}  // namespace movrel_desktop_lib::tray::recent
