#include "tray/recent.hpp"

#include <algorithm>
#include <variant>

#include "base/async.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::tray::recent {

namespace {

constexpr std::string_view kLog = "movrel_desktop_lib::tray::recent";

using api::types::MeetingStatus;

bool is_done(MeetingStatus s) { return s == MeetingStatus::Ready || s == MeetingStatus::NeedsReview; }
bool is_under_way(MeetingStatus s) {
  return s == MeetingStatus::Recording || s == MeetingStatus::Uploading || s == MeetingStatus::Processing;
}

snapshot::NotesReady line_of(const api::types::RecentItem& item) {
  snapshot::NotesReady line{item.id, item.title, item.url, std::nullopt, item.duration_min.value_or(0),
                            item.status == MeetingStatus::NeedsReview};
  if (!item.sent_to.empty()) {
    line.destinations.emplace();
    for (const auto& s : item.sent_to) line.destinations->emplace_back(s.type, s.name);
  }
  return line;
}

}  // namespace

void RecentState::apply(std::vector<api::types::RecentItem> new_items, clock::WallTime now) {
  std::vector<const api::types::RecentItem*> turned;
  for (const auto& item : new_items) {
    if (!is_done(item.status)) continue;
    const auto seen = known.find(item.id);
    if (seen != known.end() && is_under_way(seen->second)) turned.push_back(&item);
  }
  if (!turned.empty()) {
    std::ranges::stable_sort(turned, {}, [](const api::types::RecentItem* i) { return i->started_at; });
    notes.emplace(line_of(*turned.back()), now);
  }
  for (const auto& item : new_items) known[item.id] = item.status;
  if (new_items.size() > kRecentLimit) new_items.resize(kRecentLimit);
  items = std::move(new_items);
  loaded = true;
}

std::shared_ptr<RecentPoller> RecentPoller::create(std::shared_ptr<api::DeviceApi> api,
                                                   std::shared_ptr<const clock::Clock> clock) {
  return std::shared_ptr<RecentPoller>(new RecentPoller(std::move(api), std::move(clock)));
}

std::vector<api::types::RecentItem> RecentPoller::items() const {
  std::lock_guard lock(mu_);
  return state_.items;
}

void RecentPoller::watch(const std::string& meeting_id) {
  std::lock_guard lock(mu_);
  state_.known.try_emplace(meeting_id, MeetingStatus::Processing);
}

std::optional<snapshot::NotesReady> RecentPoller::notes_ready() const {
  const auto now = clock_->wall();
  std::lock_guard lock(mu_);
  if (!state_.notes) return std::nullopt;
  const auto& [line, made] = *state_.notes;
  if (now > made && now - made >= kNotesShownFor) return std::nullopt;
  return line;
}

void RecentPoller::dismiss() {
  std::lock_guard lock(mu_);
  state_.notes.reset();
}

void RecentPoller::clear() {
  {
    std::lock_guard lock(mu_);
    state_ = RecentState{};
  }
  std::lock_guard lock(fetch_mu_);
  fetched_at_ms_.reset();
}

void RecentPoller::poll(bool woken, const std::function<bool()>& has_account, const std::function<void()>& changed) {
  if (!has_account()) {
    bool was_loaded = false;
    {
      std::lock_guard lock(mu_);
      was_loaded = state_.loaded;
    }
    if (was_loaded) {
      clear();
      changed();
    }
    return;
  }
  {
    const std::uint64_t gap = woken ? kWokenGapMs : kIdleGapMs;
    const std::uint64_t now = clock_->mono_ms();
    std::lock_guard lock(fetch_mu_);
    // A clock that went backwards counts as no time passed.
    if (fetched_at_ms_ && now - std::min(now, *fetched_at_ms_) < gap) return;
    fetched_at_ms_ = now;
  }
  auto answer = api_->recent(kRecentLimit);
  if (answer) {
    std::lock_guard lock(mu_);
    state_.apply(std::move(answer->items), clock_->wall());
  } else {
    base::log::debug(kLog, "the recent meetings could not be read: {}", answer.error().code.as_wire());
  }
  changed();
}

base::rt::Task<void> RecentPoller::run(std::shared_ptr<RecentPoller> poller, std::function<bool()> has_account,
                                       std::function<void()> changed) {
  for (;;) {
    const auto ended = co_await base::rt::race(base::wait_async(poller->wakeup_), base::rt::sleep_for(kPollEvery));
    const bool woken = ended.index() == 0;
    auto pass = [&poller, &has_account, &changed, woken] { poller->poll(woken, has_account, changed); };
    co_await base::rt::run_blocking(pass);
  }
}

}  // namespace movrel_desktop_lib::tray::recent
