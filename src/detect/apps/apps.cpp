#include "detect/apps.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace movrel_desktop_lib::detect::apps {
namespace {

using namespace std::string_view_literals;
using K = TitlePattern::Kind;
using H = HostPattern::Kind;

// The services' public addresses. The Zoom program's process name is the same text as its domain.
constexpr auto kMeetHost = "meet.google.com"sv;
constexpr auto kTeamsWorkHost = "teams.microsoft.com"sv;
constexpr auto kTeamsPersonalHost = "teams.live.com"sv;
constexpr auto kZoomDomain = "zoom.us"sv;
constexpr auto kWebexDomain = "webex.com"sv;
constexpr auto kSlackDomain = "slack.com"sv;
constexpr auto kSlackAppHost = "app.slack.com"sv;

constexpr std::array<TitlePattern, 1> kMeetCall{{{K::PrefixBeforeDash, "Meet"}}};
constexpr std::array<HostPattern, 1> kMeetHosts{{{H::Exact, kMeetHost}}};

constexpr std::array kTeamsBundles{"com.microsoft.teams2"sv, "com.microsoft.teams"sv};
constexpr std::array kTeamsProcesses{"MSTeams"sv, "Microsoft Teams"sv, "Microsoft Teams WebView"sv,
                                     "Microsoft Teams (work or school)"sv};
constexpr std::array kTeamsWords{"call in progress"sv};
constexpr std::array kTeamsExes{"ms-teams.exe"sv, "Teams.exe"sv};
constexpr std::array<TitlePattern, 1> kTeamsCall{{{K::Contains, " | Microsoft Teams"}}};
constexpr std::array<TitlePattern, 12> kTeamsIdle{{
    {K::Exact, "Microsoft Teams"},
    {K::Exact, "Microsoft Teams (work or school)"},
    {K::Prefix, "Chat |"},
    {K::Prefix, "Activity |"},
    {K::Prefix, "Calendar |"},
    {K::Prefix, "Teams |"},
    {K::Prefix, "Files |"},
    {K::Prefix, "Assignments |"},
    {K::Prefix, "Settings |"},
    {K::Prefix, "Calls |"},
    {K::Prefix, "People |"},
    {K::Prefix, "Notifications |"},
}};
constexpr std::array<HostPattern, 2> kTeamsHosts{{{H::Exact, kTeamsWorkHost}, {H::Exact, kTeamsPersonalHost}}};

constexpr std::array kZoomBundles{"us.zoom.xos"sv};
constexpr std::array kZoomProcesses{kZoomDomain};
constexpr std::array kZoomWords{"zoom"sv};
constexpr std::array kZoomTypes{"PreventUserIdleDisplaySleep"sv, "NoDisplaySleepAssertion"sv};
constexpr std::array kZoomExes{"Zoom.exe"sv};
constexpr std::array<TitlePattern, 3> kZoomCall{
    {{K::Exact, "Zoom Meeting"}, {K::Exact, "Zoom Webinar"}, {K::SuffixAfterHyphen, "Zoom"}}};
constexpr std::array<TitlePattern, 3> kZoomIdle{{{K::Exact, "Zoom"}, {K::Exact, "Zoom Workplace"}, {K::Exact, "Home"}}};
constexpr std::array<HostPattern, 1> kZoomHosts{{{H::WithSubdomains, kZoomDomain}}};

constexpr std::array kWebexBundles{"Cisco-Systems.Spark"sv, "com.cisco.webex"sv, "com.cisco.webexmeetingsapp"sv};
constexpr std::array kWebexProcesses{"Webex"sv, "Cisco Webex Meetings"sv, "Meeting Center"sv};
constexpr std::array kWebexWords{"webex"sv, "on a call"sv};
constexpr std::array kWebexExes{"CiscoCollabHost.exe"sv, "webexmta.exe"sv, "atmgr.exe"sv};
constexpr std::array<TitlePattern, 3> kWebexCall{
    {{K::SuffixAfterHyphen, "Webex"}, {K::Prefix, "Meeting |"}, {K::Contains, "'s Personal Room"}}};
constexpr std::array<TitlePattern, 2> kWebexIdle{{{K::Exact, "Webex"}, {K::Exact, "Cisco Webex Meetings"}}};
constexpr std::array<HostPattern, 1> kWebexHosts{{{H::WithSubdomains, kWebexDomain}}};

constexpr std::array kSlackBundles{"com.tinyspeck.slackmacgap"sv, "com.slack.Slack"sv};
constexpr std::array kSlackProcesses{"Slack"sv};
constexpr std::array kSlackExes{"slack.exe"sv};
constexpr std::array<HostPattern, 2> kSlackHosts{{{H::Exact, kSlackDomain}, {H::Exact, kSlackAppHost}}};

constexpr std::array kMacBrowsers{
    "com.google.Chrome"sv,
    "com.microsoft.edgemac"sv,
    "org.mozilla.firefox"sv,
    "com.apple.Safari"sv,
    "at.studio.AsideBrowser"sv,
    "com.google.Chrome.canary"sv,
    "com.microsoft.edgemac.Beta"sv,
    "com.microsoft.edgemac.Canary"sv,
    "com.microsoft.edgemac.Dev"sv,
    "org.mozilla.firefoxdeveloperedition"sv,
    "org.mozilla.nightly"sv,
    "com.apple.SafariTechnologyPreview"sv,
    "com.brave.Browser"sv,
    "com.brave.Browser.beta"sv,
    "com.brave.Browser.nightly"sv,
    "com.brave.Browser.origin"sv,
    "org.chromium.Chromium"sv,
    "com.vivaldi.Vivaldi"sv,
    "com.operasoftware.Opera"sv,
    "com.operasoftware.OperaDeveloper"sv,
    "com.operasoftware.OperaGX"sv,
    "com.operasoftware.OperaNext"sv,
    "company.thebrowser.Browser"sv,
    "com.browseros.BrowserOS"sv,
    "ai.perplexity.comet"sv,
    "company.thebrowser.dia"sv,
    "com.sigmaos.sigmaos.macos"sv,
    "net.imput.helium"sv,
    "com.nousresearch.hermes"sv,
    "app.zen-browser.zen"sv,
};
constexpr std::array kWindowsBrowsers{"arc.exe"sv,    "opera.exe"sv,  "brave.exe"sv,  "msedge.exe"sv,
                                      "chrome.exe"sv, "firefox.exe"sv, "vivaldi.exe"sv};

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool contains(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// "<something> - <p>", where the spaces around the "-" are optional but <something> is not.
bool ends_with_hyphen_before(std::string_view t, std::string_view p) {
  if (!t.ends_with(p)) return false;
  const auto before = base::text::trim_end(t.substr(0, t.size() - p.size()));
  if (before.empty() || !before.ends_with('-')) return false;
  return !base::text::trim_end(before.substr(0, before.size() - 1)).empty();
}

// "<p> - <something>" or "<p> – <something>"; the em dash does not count.
bool prefix_before_dash(std::string_view t, std::string_view p) {
  if (!t.starts_with(p) || t.size() <= p.size()) return false;
  auto rest = t.substr(p.size());
  if (!rest.starts_with(' ')) return false;
  rest.remove_prefix(1);
  if (rest.starts_with('-')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with("\u2013")) {
    rest.remove_prefix(3);
  } else {
    return false;
  }
  return rest.size() >= 2 && rest.front() == ' ';
}

}  // namespace

bool TitlePattern::matches(std::string_view title) const {
  switch (kind) {
    case Kind::Exact: return title == text;
    case Kind::Prefix: return title.starts_with(text);
    case Kind::Contains: return title.find(text) != std::string_view::npos;
    case Kind::SuffixAfterHyphen: return ends_with_hyphen_before(title, text);
    case Kind::PrefixBeforeDash: return prefix_before_dash(title, text);
  }
  return false;
}

bool HostPattern::matches(std::string_view host) const {
  if (host == text) return true;
  return kind == Kind::WithSubdomains && host.size() > text.size() && host.ends_with(text) &&
         host[host.size() - text.size() - 1] == '.';
}

bool AppSpec::claims(Platform platform, std::string_view app_id, std::string_view process_name) const {
  if (platform == Platform::Windows) {
    return std::any_of(exe_names.begin(), exe_names.end(),
                       [&](std::string_view exe) { return iequal(exe, app_id) || iequal(exe, process_name); });
  }
  return (!app_id.empty() && contains(bundle_ids, app_id)) ||
         (!process_name.empty() && contains(process_names, process_name));
}

const std::array<AppSpec, 5> APPS{{
    {"Google Meet", {}, {}, {}, {}, {}, kMeetCall, {}, kMeetHosts, CallApp::Meet, std::nullopt},
    {"Microsoft Teams", kTeamsBundles, kTeamsProcesses, kTeamsWords, {}, kTeamsExes, kTeamsCall, kTeamsIdle,
     kTeamsHosts, CallApp::Teams, KnownApp::Teams},
    {"Zoom", kZoomBundles, kZoomProcesses, kZoomWords, kZoomTypes, kZoomExes, kZoomCall, kZoomIdle, kZoomHosts,
     CallApp::Zoom, KnownApp::Zoom},
    {"Webex", kWebexBundles, kWebexProcesses, kWebexWords, {}, kWebexExes, kWebexCall, kWebexIdle, kWebexHosts,
     CallApp::Webex, KnownApp::Webex},
    {"Slack", kSlackBundles, kSlackProcesses, {}, {}, kSlackExes, {}, {}, kSlackHosts, CallApp::Slack,
     KnownApp::Slack},
}};

bool is_browser_app(Platform platform, std::string_view app_id) {
  if (platform == Platform::Windows) {
    return std::any_of(kWindowsBrowsers.begin(), kWindowsBrowsers.end(),
                       [&](std::string_view exe) { return iequal(exe, app_id); });
  }
  return contains(kMacBrowsers, app_id);
}

std::optional<CallApp> service_for_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  const auto lower = base::text::ascii_lower(host);
  for (const auto& row : APPS) {
    for (const auto& pattern : row.hosts) {
      if (pattern.matches(lower)) return row.app;
    }
  }
  return std::nullopt;
}

namespace known_app {

std::optional<KnownApp> parse(std::string_view key) {
  for (std::size_t i = 0; i < kKnownAppKeys.size(); ++i) {
    if (kKnownAppKeys[i] == key) return static_cast<KnownApp>(i);
  }
  return std::nullopt;
}

std::string_view key(KnownApp app) { return kKnownAppKeys[static_cast<std::size_t>(app)]; }

base::json::Value to_json(KnownApp app) { return base::json::Value(std::string(key(app))); }

KnownApp from_json(const base::json::Value& value) {
  static constexpr std::array kValues{KnownApp::Teams, KnownApp::Zoom, KnownApp::Webex, KnownApp::Slack,
                                      KnownApp::Browser};
  return base::json::get_enum<KnownApp>(value, kKnownAppKeys, kValues);
}

}  // namespace known_app

bool KnownApps::is_on(KnownApp app) const {
  switch (app) {
    case KnownApp::Teams: return teams;
    case KnownApp::Zoom: return zoom;
    case KnownApp::Webex: return webex;
    case KnownApp::Slack: return slack;
    case KnownApp::Browser: return browser;
  }
  return false;
}

void KnownApps::set(KnownApp app, bool on) {
  switch (app) {
    case KnownApp::Teams: teams = on; break;
    case KnownApp::Zoom: zoom = on; break;
    case KnownApp::Webex: webex = on; break;
    case KnownApp::Slack: slack = on; break;
    case KnownApp::Browser: browser = on; break;
  }
}

KnownApps KnownApps::with_extra_apps(Platform platform, std::span<const api::types::ExtraApp> extra) const {
  KnownApps out = *this;
  constexpr auto kPrefix = "known:"sv;
  for (const auto& entry : extra) {
    if (entry.platform != platform || entry.on || !entry.app_id.starts_with(kPrefix)) continue;
    if (const auto app = known_app::parse(std::string_view(entry.app_id).substr(kPrefix.size()))) out.set(*app, false);
  }
  return out;
}

KnownApps KnownApps::from_extra_apps(Platform platform, std::span<const api::types::ExtraApp> extra) {
  return KnownApps{}.with_extra_apps(platform, extra);
}

}  // namespace movrel_desktop_lib::detect::apps
