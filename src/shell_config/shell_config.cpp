#include "shell_config/shell_config.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "shell_config/window_icon.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::shell_config {

namespace {

constexpr std::string_view kVersion = MOVREL_APP_VERSION;
constexpr std::string_view kDescription = "Movrel for the computer: records a meeting's two audio tracks and uploads them";

WindowConfig window(std::string label, double width, double height, bool decorated, bool takes_focus) {
  WindowConfig w;
  w.label = std::move(label);
  w.width = width;
  w.height = height;
  w.center = decorated;
  w.decorations = decorated;
  w.always_on_top = !decorated;
  w.skip_taskbar = !decorated;
  w.focus = takes_focus;
  w.focusable = takes_focus;
  w.accept_first_mouse = !takes_focus;
#ifndef NDEBUG
  w.devtools = true;
#endif
  return w;
}

std::vector<WindowConfig> windows() {
  std::vector<WindowConfig> out;
  out.push_back(window("tray", 340, 560, false, true));
  out.back().max_height = 560;
  out.push_back(window("sign-in", 420, 360, true, true));
  out.push_back(window("first-run", 560, 720, true, true));
  out.push_back(window("settings", 520, 640, true, true));
  out.push_back(window("ask", 360, 132, false, false));
  out.push_back(window("badge", 184, 40, false, false));
  return out;
}

std::string updater_settings() {
  // The build's update settings, the same the updater reads; empty leaves the app without updates.
  nlohmann::ordered_json u;
  u["endpoints"] = nlohmann::json::parse(MOVREL_UPDATE_ENDPOINTS_JSON);
  u["pubkey"] = MOVREL_UPDATE_PUBKEY;
  u["requireSignedVersion"] = true;
  u["windows"] = {{"installMode", "passive"}};
  return u.dump();
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  return n;
}

std::vector<std::string> identifiers(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= text.size();) {
    const auto dot = std::min(text.find('.', i), text.size());
    out.emplace_back(text.substr(i, dot - i));
    i = dot + 1;
  }
  return out;
}

// "major.minor.patch[-pre][+build]"; the fixed version is ours, so an empty identifier is enough to refuse.
SemanticVersion parse_semver(std::string_view text) {
  const auto fail = [&] { return base::InternalError("the package version " + std::string(text) + " does not parse"); };
  SemanticVersion v;
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) v.build = text.substr(plus + 1);
  const auto core_pre = text.substr(0, plus);
  const auto dash = core_pre.find('-');
  if (dash != std::string_view::npos) v.pre = identifiers(core_pre.substr(dash + 1));
  const auto core = identifiers(core_pre.substr(0, dash));
  if (core.size() != 3) throw fail();
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) throw fail();
  if (std::ranges::any_of(v.pre, &std::string::empty)) throw fail();
  if (plus != std::string_view::npos && std::ranges::any_of(identifiers(v.build), &std::string::empty)) throw fail();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace

bool is_app_origin(std::string_view address) {
  const auto u = url::parse(address);
  return u && u->scheme() == kAppScheme && u->host() == kAppHost && !u->port() &&
         u->href().starts_with(std::string(kAppOrigin) + "/");
}

Config configuration() {
  Config c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.app.windows = windows();
  c.app.security.csp = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: " +
                       std::string(kAppOrigin);
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns",  "icons/icon.ico",    "icons/icon.png"};
  c.bundle.external_bin = {"binaries/movrel-coreml"};
  c.plugins.emplace("updater", updater_settings());
  return c;
}

ShellContext create_context(web_assets::EmbeddedAssets assets) {
  auto owned = std::make_unique<web_assets::EmbeddedAssets>(std::move(assets));
  auto config = configuration();
  if (!url::parse(config.build.dev_url)) throw base::InternalError("the development address does not parse");
  PackageInfo info{config.product_name, parse_semver(config.version), "", std::string(kDescription), "movrel-desktop"};
  return ShellContext{
      .config = std::move(config),
      .package_info = std::move(info),
      .default_window_icon = default_window_icon(),
      .app_icon = std::nullopt,
      .tray_icon = std::nullopt,
      .pattern = PagePattern::Direct,
      .authority = command_grant::Authority::built_in(),
      .assets = std::move(owned),
      .plugin_global_scripts = {},
  };
}

}  // namespace movrel_desktop_lib::shell_config
