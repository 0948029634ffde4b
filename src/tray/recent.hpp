#pragma once
// The recent meetings the tray lists, and the notes-ready line: the meetings this computer follows
// (sent from here, or first seen still recording, uploading or processing) are watched until the
// service lists them ready, and the latest such turn is shown for two hours. Shared and callable
// from any thread. The state lock and the fetch-mark lock are never held together, and neither
// while the service is asked.
//
//   auto recent = tray::recent::RecentPoller::create(api, clock);
//   tasks.spawn(tray::recent::RecentPoller::run(recent, has_account, [&] { changed.notify(); }));
//   recent->watch("srv-12");          // follow a meeting the queue sent
//   auto line = recent->notes_ready();
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/device_api.hpp"
#include "api/types/recent.hpp"
#include "base/notify.hpp"
#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::tray::recent {

inline constexpr std::uint8_t kRecentLimit = 5;
inline constexpr std::chrono::seconds kNotesShownFor{7'200};
inline constexpr std::chrono::seconds kPollEvery{5};
inline constexpr std::uint64_t kWokenGapMs = 10'000;
inline constexpr std::uint64_t kIdleGapMs = 60'000;

struct RecentState {
  std::vector<api::types::RecentItem> items;  // at most 5, the service's order
  std::optional<std::pair<snapshot::NotesReady, clock::WallTime>> notes;  // the line and when it was made
  std::map<std::string, api::types::MeetingStatus> known;  // last status seen, or watched
  bool loaded = false;

  // Takes a new answer of the service at wall time `now`.
  void apply(std::vector<api::types::RecentItem> new_items, clock::WallTime now);
};

class RecentPoller {
 public:
  static std::shared_ptr<RecentPoller> create(std::shared_ptr<api::DeviceApi> api,
                                              std::shared_ptr<const clock::Clock> clock);

  std::vector<api::types::RecentItem> items() const;
  // Follows a meeting as processing until the service says more; a known meeting is left as it is.
  void watch(const std::string& meeting_id);
  // The line while it is younger than two hours (a line from the future counts as young).
  std::optional<snapshot::NotesReady> notes_ready() const;
  void dismiss();
  void recording_started() { dismiss(); }
  // Forgets everything and the last fetch time; fires nothing.
  void clear();
  void wake() { wakeup_.notify(); }

  // One pass after a wait: `woken` when the wake-up ended it, else the timer. Blocks while the
  // service is asked.
  void poll(bool woken, const std::function<bool()>& has_account, const std::function<void()>& changed);

  // The task body: waits for the wake-up or the 5-second timer, then polls on the blocking pool.
  static base::rt::Task<void> run(std::shared_ptr<RecentPoller> poller, std::function<bool()> has_account,
                                  std::function<void()> changed);

 private:
  RecentPoller(std::shared_ptr<api::DeviceApi> api, std::shared_ptr<const clock::Clock> clock)
      : api_(std::move(api)), clock_(std::move(clock)) {}

  const std::shared_ptr<api::DeviceApi> api_;
  const std::shared_ptr<const clock::Clock> clock_;
  base::Notify wakeup_;
  mutable std::mutex mu_;
  RecentState state_;  // under mu_
  std::mutex fetch_mu_;
  std::optional<std::uint64_t> fetched_at_ms_;  // under fetch_mu_; none: never fetched
};

}  // namespace movrel_desktop_lib::tray::recent
