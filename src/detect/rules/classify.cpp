#include "detect/rules/classify.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "detect/rules/identity.hpp"
#include "detect/rules/sightings.hpp"
#include "detect/rules/title.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

using api::types::AppSurface;
using api::types::CallApp;
using api::types::ExtraApp;
using api::types::Platform;

bool same_id(Platform platform, std::string_view a, std::string_view b) {
  if (platform == Platform::Mac) return a == b;
  return a.size() == b.size() && base::text::ascii_lower(a) == base::text::ascii_lower(b);
}

bool claimed(Platform platform, const ProcessObservation& o) {
  return std::any_of(apps::APPS.begin(), apps::APPS.end(),
                     [&](const apps::AppSpec& row) { return row.claims(platform, o.bundle_id, o.name); });
}

bool is_browser(Platform platform, const ProcessObservation& o) {
  return o.browser || apps::is_browser_app(platform, o.bundle_id);
}

bool desktop_signal(Platform platform, const apps::AppSpec& row, const ProcessObservation& o) {
  if (platform == Platform::Windows) return o.mic;
  if (row.app == CallApp::Slack) return o.mic || o.webrtc;
  return o.call_assertion;
}

bool browser_signal(Platform platform, const ProcessObservation& o) {
  return platform == Platform::Windows ? o.mic : o.webrtc;
}

std::string extra_label(const ExtraApp& entry, const ProcessObservation& o) {
  return base::text::trim(entry.name).empty() ? o.name : entry.name;
}

DetectedCall listed_call(const ExtraApp& entry, const ProcessObservation& o, AppSurface surface) {
  return DetectedCall{.app_key = o.bundle_id,
                      .app_label = extra_label(entry, o),
                      .pid = o.root,
                      .surface = surface,
                      .ask = surface == AppSurface::Browser,
                      .app = CallApp::Other};
}

// A call made from a meeting title of a known service, desktop or browser.
DetectedCall titled_call(const apps::AppSpec& row, std::string app_key, const std::string* title, std::uint32_t pid,
                         AppSurface surface) {
  DetectedCall call{.app_key = std::move(app_key), .app_label = std::string(row.name), .pid = pid,
                    .surface = surface, .ask = false, .app = row.app};
  if (title != nullptr) {
    call.title = *title;
    call.title_key = meeting_title_key(*title);
  }
  return call;
}

std::string desktop_key(Platform platform, const apps::AppSpec& row, const ProcessObservation& o) {
  if (!o.bundle_id.empty()) return o.bundle_id;
  const auto ids = platform == Platform::Mac ? row.bundle_ids : row.exe_names;
  return ids.empty() ? o.name : std::string(ids.front());
}

std::optional<DetectedCall> desktop_call(std::span<const ProcessObservation> obs, Platform platform,
                                         const apps::AppSpec& row, const apps::KnownApps& known) {
  std::vector<const ProcessObservation*> mine;
  for (const auto& o : obs) {
    if (row.claims(platform, o.bundle_id, o.name)) mine.push_back(&o);
  }
  const auto first = std::find_if(mine.begin(), mine.end(), [&](auto* o) { return desktop_signal(platform, row, *o); });
  if (first == mine.end() || !known.is_on(*row.known)) return std::nullopt;
  for (const auto* o : mine) {
    for (const auto& title : o->titles) {
      if (spec_matches_title(row, normalize(title))) {
        return titled_call(row, desktop_key(platform, row, **first), &title, (*first)->root, AppSurface::Desktop);
      }
    }
  }
  return titled_call(row, desktop_key(platform, row, **first), nullptr, (*first)->root, AppSurface::Desktop);
}

struct Group {
  std::vector<const ProcessObservation*> members;
  const ProcessObservation& rep() const { return *members.front(); }
};

std::vector<Group> browser_groups(std::span<const ProcessObservation> obs, Platform platform) {
  std::vector<Group> groups;
  for (const auto& o : obs) {
    if (claimed(platform, o) || !is_browser(platform, o)) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.rep().root == o.root && same_id(platform, g.rep().bundle_id, o.bundle_id);
    });
    if (it == groups.end()) {
      groups.push_back(Group{{&o}});
    } else {
      it->members.push_back(&o);
    }
  }
  return groups;
}

// The state of one browser group while it is classified.
class BrowserStep {
 public:
  BrowserStep(const Group& group, Platform platform, std::span<const ExtraApp> extra, BrowserCallMemory& memory,
              std::vector<DetectedCall>& out)
      : group_(group), platform_(platform), extra_(extra), memory_(memory), out_(out),
        key_{group.rep().bundle_id, group.rep().root} {}

  const BrowserKey& key() const { return key_; }

  void run() {
    if (auto* e = memory_.find(key_)) {
      if (e->missed >= 2) e->lapsed = true;
      e->missed = 0;
    }
    collect();
    const bool usable = std::any_of(strips_.begin(), strips_.end(), [](auto* s) { return !s->tabs.empty(); }) &&
                        std::none_of(strips_.begin(), strips_.end(), [](auto* s) { return s->partial; });
    if (usable) {
      tab_path();
    } else {
      title_path();
    }
  }

 private:
  void collect() {
    for (const auto* m : group_.members) {
      for (const auto& strip : m->tab_strips) {
        if (std::none_of(strips_.begin(), strips_.end(), [&](auto* s) { return *s == strip; })) strips_.push_back(&strip);
      }
      for (auto number : m->unread_windows) {
        if (std::find(unread_.begin(), unread_.end(), number) == unread_.end()) unread_.push_back(number);
      }
    }
  }

  void tab_path() {
    const auto sightings = browser_sightings(strips_);
    Remembered* e = memory_.find(key_);
    if (e != nullptr) return remembered_path(*e, sightings);
    if (sightings.strong.empty()) return listed_fallback();
    const auto& s = sightings.all[sightings.strong.front()];
    auto call = s.call(group_.rep());
    out_.push_back(call);
    memory_.set_remembered(key_, Remembered{.call = std::move(call), .strips = strips_.size(),
                                            .window_number = s.window_number});
  }

  void remembered_path(Remembered& e, const BrowserSightings& sightings) {
    if (confirm(e, sightings) || retain(e, sightings)) return;
    if (!sightings.strong.empty()) return replace(e, sightings.all[sightings.strong.front()]);
    e.pending.reset();
    e.stale = true;
  }

  static std::optional<MeetingRef> identity_of(const DetectedCall& call) {
    if (call.meeting) return call.meeting;
    if (!call.title_key) return std::nullopt;
    if (call.app == CallApp::Meet && is_meet_code(*call.title_key)) return MeetingRef{std::nullopt, call.title_key};
    return MeetingRef{call.title_key, std::nullopt};
  }

  bool confirm(Remembered& e, const BrowserSightings& sightings) {
    auto ref = identity_of(e.call);
    for (auto i : sightings.candidates) {
      const auto& c = sightings.all[i];
      if (!(c.recording || c.active || !e.lapsed) || c.app->app != e.call.app) continue;
      if (ref && !same_meeting(*ref, c.identity())) continue;
      MeetingRef r = ref.value_or(c.identity());
      if (!r.title_key) r.title_key = c.meeting_key;
      if (!r.id) r.id = c.meeting_id;
      // A shorter name of the same meeting wins: the tab title lost a suffix the earlier one had.
      if (r.title_key && c.meeting_key && c.meeting_key->size() < r.title_key->size() &&
          r.title_key->starts_with(*c.meeting_key) && (*r.title_key)[c.meeting_key->size()] == ' ') {
        r.title_key = c.meeting_key;
        e.call.title_key = c.title_key;
        e.call.title = c.title;
      }
      e.call.meeting = std::move(r);
      e.pending.reset();
      e.stale = false;
      if (c.recording || c.active) e.lapsed = false;
      e.strips = strips_.size();
      e.window_number = c.window_number;
      out_.push_back(e.call);
      return true;
    }
    return false;
  }

  bool retain(Remembered& e, const BrowserSightings& sightings) {
    if (std::any_of(sightings.all.begin(), sightings.all.end(), [](const Sighting& s) { return s.recording; })) {
      return false;
    }
    const bool numbers_known =
        std::any_of(strips_.begin(), strips_.end(), [](auto* s) { return s->window_number != 0; });
    const bool kept = numbers_known && e.window_number != 0
                          ? std::find(unread_.begin(), unread_.end(), e.window_number) != unread_.end()
                          : strips_.size() < e.strips;
    if (!kept) return false;
    e.pending.reset();
    e.stale = false;
    out_.push_back(e.call);
    return true;
  }

  void replace(Remembered& e, const Sighting& s) {
    auto next = s.call(group_.rep());
    const bool again = e.pending && e.pending->app == next.app && e.pending_count >= 1 &&
                       (!e.pending->meeting || !next.meeting || same_meeting(*e.pending->meeting, *next.meeting));
    if (again) {
      e.call = next;
      e.strips = strips_.size();
      e.window_number = s.window_number;
      e.pending.reset();
      e.stale = false;
      e.lapsed = false;
    } else {
      e.pending = next;
      e.pending_count = 1;
    }
    out_.push_back(std::move(next));
  }

  void title_path() {
    Remembered* e = memory_.find(key_);
    if (e != nullptr && !e->stale && e->call.meeting) {
      out_.push_back(e->call);
      return;
    }
    if (auto call = titled_browser_call()) {
      out_.push_back(*call);
      memory_.set_remembered(key_, Remembered{.call = std::move(*call)});
      return;
    }
    if (e != nullptr && !e->stale) {
      out_.push_back(e->call);
      return;
    }
    listed_fallback();
  }

  std::optional<DetectedCall> titled_browser_call() const {
    for (const auto* m : group_.members) {
      for (const auto& title : m->titles) {
        if (const auto* row = title_service(normalize(title)).service) {
          return titled_call(*row, group_.rep().bundle_id, &title, group_.rep().root, AppSurface::Browser);
        }
      }
    }
    return std::nullopt;
  }

  void listed_fallback() {
    if (const auto* entry = allowed(platform_, extra_, group_.rep().bundle_id)) {
      out_.push_back(listed_call(*entry, group_.rep(), AppSurface::Browser));
    }
  }

  const Group& group_;
  Platform platform_;
  std::span<const ExtraApp> extra_;
  BrowserCallMemory& memory_;
  std::vector<DetectedCall>& out_;
  BrowserKey key_;
  std::vector<const TabStrip*> strips_;
  std::vector<std::uint32_t> unread_;
};

void expire(BrowserCallMemory& memory, std::span<const BrowserKey> signalled) {
  // A loop, not erase_if: counting a miss changes the entry, which a removal predicate may not do.
  auto& entries = memory.entries();
  std::size_t kept = 0;
  for (auto& entry : entries) {
    const bool seen = std::find(signalled.begin(), signalled.end(), entry.first) != signalled.end();
    if (!seen && (!entry.second.call.meeting || ++entry.second.missed >= 8)) continue;
    if (&entries[kept] != &entry) entries[kept] = std::move(entry);
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

void listed_desktop_calls(std::span<const ProcessObservation> obs, Platform platform, std::span<const ExtraApp> extra,
                          std::vector<DetectedCall>& out) {
  for (const auto& o : obs) {
    if (claimed(platform, o) || is_browser(platform, o) || !o.mic || o.bundle_id.empty()) continue;
    const bool known = std::any_of(out.begin(), out.end(), [&](const DetectedCall& c) {
      return c.surface == AppSurface::Desktop && same_id(platform, c.app_key, o.bundle_id);
    });
    if (known) continue;
    if (const auto* entry = allowed(platform, extra, o.bundle_id)) {
      out.push_back(listed_call(*entry, o, AppSurface::Desktop));
    }
  }
}

}  // namespace

void BrowserCallMemory::set_remembered(const BrowserKey& key, Remembered remembered) {
  if (auto* e = find(key)) {
    *e = std::move(remembered);
  } else {
    entries_.emplace_back(key, std::move(remembered));
  }
}

Remembered* BrowserCallMemory::find(const BrowserKey& key) {
  for (auto& [k, r] : entries_) {
    if (k == key) return &r;
  }
  return nullptr;
}

const ExtraApp* allowed(Platform platform, std::span<const ExtraApp> extra_apps, std::string_view key) {
  if (key.empty()) return nullptr;
  for (const auto& entry : extra_apps) {
    if (entry.platform == platform && entry.on && same_id(platform, entry.app_id, key)) return &entry;
  }
  return nullptr;
}

std::vector<DetectedCall> classify_with_memory(std::span<const ProcessObservation> observations, Platform platform,
                                               const apps::KnownApps& known_in, std::span<const ExtraApp> extra_apps,
                                               BrowserCallMemory& memory) {
  const auto known = known_in.with_extra_apps(platform, extra_apps);
  std::vector<DetectedCall> out;
  for (const auto& row : apps::APPS) {
    if (!row.known) continue;
    if (auto call = desktop_call(observations, platform, row, known)) out.push_back(std::move(*call));
  }
  std::vector<BrowserKey> signalled;
  for (const auto& group : browser_groups(observations, platform)) {
    const bool signal = std::any_of(group.members.begin(), group.members.end(),
                                    [&](auto* m) { return browser_signal(platform, *m); });
    if (!known.browser || !signal) continue;
    BrowserStep step(group, platform, extra_apps, memory, out);
    signalled.push_back(step.key());
    step.run();
  }
  expire(memory, signalled);
  listed_desktop_calls(observations, platform, extra_apps, out);
  return out;
}

std::vector<DetectedCall> classify(std::span<const ProcessObservation> observations, Platform platform,
                                   const apps::KnownApps& known, std::span<const ExtraApp> extra_apps) {
  BrowserCallMemory memory;
  return classify_with_memory(observations, platform, known, extra_apps, memory);
}

std::vector<SeenApp> unknown_mic_apps(std::span<const ProcessObservation> observations, Platform platform,
                                      std::span<const ExtraApp> extra_apps) {
  const auto calls = classify(observations, platform, apps::KnownApps{}, {});
  std::vector<SeenApp> out;
  for (const auto& o : observations) {
    const bool signals = is_browser(platform, o) ? browser_signal(platform, o) : o.mic;
    if (!signals || o.bundle_id.empty() || claimed(platform, o)) continue;
    const auto same = [&](std::string_view id) { return same_id(platform, id, o.bundle_id); };
    if (std::any_of(calls.begin(), calls.end(), [&](auto& c) { return c.pid == o.root && same(c.app_key); }) ||
        std::any_of(extra_apps.begin(), extra_apps.end(),
                    [&](auto& e) { return e.platform == platform && same(e.app_id); }) ||
        std::any_of(out.begin(), out.end(), [&](auto& s) { return same(s.app_id); })) {
      continue;
    }
    out.push_back(SeenApp{o.bundle_id, o.name});
  }
  return out;
}

}  // namespace movrel_desktop_lib::detect::rules
