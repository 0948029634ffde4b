#include "settings/seen.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace movrel_desktop_lib::settings::seen {

std::shared_ptr<SeenApps> SeenApps::load(std::filesystem::path prefs_file) {
  std::vector<prefs::SeenApp> list;
  if (auto loaded = prefs::LocalPrefs::load_or_create(prefs_file)) list = std::move(loaded->seen_apps);
  return std::shared_ptr<SeenApps>(new SeenApps(std::move(prefs_file), std::move(list)));
}

bool SeenApps::note(std::span<const detect::rules::SeenApp> candidates) {
  std::vector<prefs::SeenApp> copy;
  {
    std::lock_guard lock(mu_);
    bool grew = false;
    for (const auto& c : candidates) {
      if (list_.size() >= kMaxSeenApps) break;
      if (std::ranges::any_of(list_, [&](const prefs::SeenApp& a) { return a.app_id == c.app_id; })) continue;
      list_.push_back(prefs::SeenApp{c.app_id, c.name});
      grew = true;
    }
    if (!grew) return false;
    copy = list_;
  }
  if (auto stored = prefs::LocalPrefs::update_seen_apps(prefs_file_, std::move(copy)); !stored) {
    base::log::warn("movrel_desktop_lib::settings::seen", "the apps seen could not be saved: {}",
                    stored.error().message());
  }
  return true;
}

std::vector<prefs::SeenApp> SeenApps::list() const {
  std::lock_guard lock(mu_);
  return list_;
}

}  // namespace movrel_desktop_lib::settings::seen
