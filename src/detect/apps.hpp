#pragma once
// What the call detector knows of the five meeting services it recognises: one row per service with
// its desktop program, the titles that mean "in a call" or "idle" and the hosts of its meeting
// pages; the browsers; and the user's switches for the known applications. Fixed data, pure tests.
//
//   const AppSpec& zoom = APPS[2];
//   zoom.claims(Platform::Mac, "us.zoom.xos", "");   // true
//   service_for_host("Company.Zoom.US");               // CallApp::Zoom
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api/types/enums.hpp"
#include "api/types/settings.hpp"
#include "base/json.hpp"

namespace movrel_desktop_lib::detect::apps {

using api::types::CallApp;
using api::types::Platform;

struct TitlePattern {
  enum class Kind : std::uint8_t {
    Exact,                // the title equals the text
    Prefix,               // the title begins with it
    Contains,             // the title contains it
    SuffixAfterHyphen,    // "<something> - <text>", spaces around the "-" optional
    PrefixBeforeDash,     // "<text> - <something>" or "<text> – <something>"
  };
  Kind kind;
  std::string_view text;

  bool matches(std::string_view title) const;
};

struct HostPattern {
  enum class Kind : std::uint8_t { Exact, WithSubdomains };
  Kind kind;
  std::string_view text;

  // `host` already lower case.
  bool matches(std::string_view host) const;
};

enum class KnownApp : std::uint8_t { Teams, Zoom, Webex, Slack, Browser };

inline constexpr std::array<std::string_view, 5> kKnownAppKeys{"teams", "zoom", "webex", "slack", "browser"};

struct AppSpec {
  std::string_view name;
  std::span<const std::string_view> bundle_ids;
  std::span<const std::string_view> process_names;
  std::span<const std::string_view> assertion_words;  // lower case, found inside an assertion's name
  std::span<const std::string_view> assertion_types;
  std::span<const std::string_view> exe_names;
  std::span<const TitlePattern> call_titles;
  std::span<const TitlePattern> idle_titles;  // veto call_titles
  std::span<const HostPattern> hosts;
  CallApp app;
  std::optional<KnownApp> known;  // none for Google Meet, which has no desktop program

  // Whether this row's desktop program is the application with this id (bundle id on mac, program
  // file on windows) or process name.
  bool claims(Platform platform, std::string_view app_id, std::string_view process_name) const;
};

// Google Meet, Microsoft Teams, Zoom, Webex, Slack, in this order.
extern const std::array<AppSpec, 5> APPS;

bool is_browser_app(Platform platform, std::string_view app_id);

// The service of the first row with a host pattern that matches the host, ASCII lower-cased.
std::optional<CallApp> service_for_host(std::string_view host);

namespace known_app {
// The switch with exactly this key.
std::optional<KnownApp> parse(std::string_view key);
std::string_view key(KnownApp app);
base::json::Value to_json(KnownApp app);
// Throws base::json::ReadError with the unknown-variant text listing the five keys.
KnownApp from_json(const base::json::Value& value);
}  // namespace known_app

// The user's five switches, all on by default. `browser` governs every call seen in a browser; the
// others the desktop program of their row.
struct KnownApps {
  bool teams = true;
  bool zoom = true;
  bool webex = true;
  bool slack = true;
  bool browser = true;

  bool is_on(KnownApp app) const;
  void set(KnownApp app, bool on);

  // All on, then every entry of this platform that is off and reads "known:<key>" turns its switch off.
  static KnownApps from_extra_apps(Platform platform, std::span<const api::types::ExtraApp> extra);
  // The same, starting from these switches.
  KnownApps with_extra_apps(Platform platform, std::span<const api::types::ExtraApp> extra) const;

  bool operator==(const KnownApps&) const = default;
};

}  // namespace movrel_desktop_lib::detect::apps
