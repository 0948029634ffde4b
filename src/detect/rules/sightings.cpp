#include "detect/rules/sightings.hpp"

#include <algorithm>

#include "detect/rules/identity.hpp"
#include "detect/rules/title.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

struct Keyed {
  std::uint8_t sort_key;
  Sighting sighting;
};

// The tab title shows the window's own title followed by more segments ("Standup - Meet" in a window
// titled "Standup").
bool shows_window_title(std::string_view ct, std::string_view wt) {
  if (ct == wt) return true;
  if (!ct.starts_with(wt)) return false;
  const auto rest = ct.substr(wt.size());
  return rest.starts_with(" - ") || rest.starts_with(" \u2014 ") || rest.starts_with(" \u2013 ");
}

std::optional<std::size_t> active_tab(const TabStrip& strip, std::span<const CleanTitle> cleaned,
                                      std::string_view wt) {
  if (strip.selected && *strip.selected < cleaned.size()) return strip.selected;
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    if (cleaned[i].title == wt) return i;
  }
  return std::nullopt;
}

std::optional<Sighting> sighting_of(const CleanTitle& tab, bool active, const TabStrip& strip, std::string_view wt,
                                    const apps::AppSpec* wt_service) {
  const bool use_window = active && !wt.empty() && wt_service != nullptr && shows_window_title(tab.title, wt);
  std::string title = use_window ? std::string(wt) : tab.title;
  const auto* service = use_window ? wt_service : title_service(title);
  if (service == nullptr) return std::nullopt;
  Sighting s{.title = std::move(title), .app = service, .window_number = strip.window_number,
             .recording = tab.recording, .active = active};
  s.title_key = meeting_title_key(s.title);
  const auto id = active ? meeting_id_from_address(service->app, strip.address) : std::nullopt;
  if (service->app == api::types::CallApp::Meet && s.title_key && is_meet_code(*s.title_key)) {
    s.meeting_id = id ? id : s.title_key;
  } else {
    s.meeting_key = s.title_key;
    s.meeting_id = id;
  }
  return s;
}

void add_strip(const TabStrip& strip, std::vector<Keyed>& out) {
  const auto wt = strip_browser_decoration(normalize(strip.window_title));
  const auto* wt_service = wt.empty() ? nullptr : title_service(wt);
  std::vector<CleanTitle> cleaned;
  if (strip.tabs.empty()) {
    // A window without tabs counts as one active tab titled as the window.
    cleaned.push_back(clean_tab_title(wt));
  } else {
    cleaned.reserve(strip.tabs.size());
    for (const auto& tab : strip.tabs) cleaned.push_back(clean_tab_title(tab));
  }
  const auto active = strip.tabs.empty() ? std::optional<std::size_t>(0) : active_tab(strip, cleaned, wt);
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    const bool is_active = active == i;
    auto s = sighting_of(cleaned[i], is_active, strip, wt, wt_service);
    if (!s) continue;
    const std::uint8_t key = s->recording ? 0 : (s->active ? 1 : 2);
    out.push_back(Keyed{key, std::move(*s)});
  }
}

}  // namespace

DetectedCall Sighting::call(const ProcessObservation& rep) const {
  return DetectedCall{.app_key = rep.bundle_id,
                      .app_label = std::string(app->name),
                      .title = title,
                      .title_key = title_key,
                      .meeting = identity(),
                      .pid = rep.root,
                      .surface = api::types::AppSurface::Browser,
                      .ask = false,
                      .app = app->app};
}

BrowserSightings browser_sightings(std::span<const TabStrip* const> strips) {
  std::vector<Keyed> keyed;
  for (const auto* strip : strips) add_strip(*strip, keyed);
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.sort_key < b.sort_key; });
  BrowserSightings out;
  out.all.reserve(keyed.size());
  for (auto& k : keyed) out.all.push_back(std::move(k.sighting));
  const bool any_recording = !out.all.empty() && out.all.front().recording;
  for (std::size_t i = 0; i < out.all.size(); ++i) {
    const auto& s = out.all[i];
    if (any_recording && !s.recording) continue;
    out.candidates.push_back(i);
    if (s.recording || s.active) out.strong.push_back(i);
  }
  return out;
}

}  // namespace movrel_desktop_lib::detect::rules
