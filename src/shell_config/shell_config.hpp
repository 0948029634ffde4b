#pragma once
// What the window shell must know before the first window exists, fixed when the program is built:
// identity, the six windows with every flag, the security policy, build and package settings and
// the updater's settings; and the shell context that start-up hands to the window shell.
//
//   auto ctx = shell_config::create_context(web_assets::embedded());  // on its own 8 MiB thread
//   for (const auto& w : ctx.config.windows) shell.create_hidden(w);    // in this order
//
// Nothing here is read from disk or changed at run time.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_grant/command_grant.hpp"
#include "web_assets/web_assets.hpp"

namespace movrel_desktop_lib::shell_config {

inline constexpr std::string_view kProductName = "Movrel";
inline constexpr std::string_view kIdentifier = "com.movrel.desktop";

// The pages' own origin: the window shell serves the embedded pages under this scheme and host.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// True for an address on the pages' own origin (exact scheme and host, no port, no user).
bool is_app_origin(std::string_view address);

enum class TitleBarStyle { Visible };
enum class PagePattern { Direct };

// Sizes are logical points.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title{kProductName};
  double width = 0;
  double height = 0;
  std::optional<double> max_height;
  bool center = false;
  bool decorations = true;
  bool focus = true;      // takes focus when shown
  bool focusable = true;  // can take keyboard focus at all
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;  // a click acts at once while the app is not active
  bool create = true;               // made at start-up
  bool visible = false;             // the app shell shows windows itself
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = true;  // the app shell turns a close into a hide
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  // The web inspector: in debug builds only.
  bool devtools = false;
  // Everything else a window could carry (position, minimum size, maximum width, theme, background
  // colour, user agent, parent, proxy, data folder) is left to the shell: none is configured.
};

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool shell_adds_to_csp = true;  // the shell adds the script hashes (and nonces) when serving
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  PagePattern pattern = PagePattern::Direct;
  std::vector<std::string> capabilities;  // none: the grant is built on its own
  std::vector<std::pair<std::string, std::string>> headers;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;  // the app shell makes its own
  bool macos_private_api = false;
  bool with_global_api = false;  // the page reaches the shell only through its page library
  bool enable_gtk_app_id = false;
};

struct BuildConfig {
  std::string frontend_dist = "../dist";       // relative to the configuration's folder
  std::string dev_url = "http://localhost:1420/";  // development builds only
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  std::string publisher;
  std::string copyright;
  std::string category;
  std::string license;
  std::string short_description;
  std::string long_description;
  std::vector<std::string> resources;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  // Plugin name → its settings as JSON text, keys in the order written.
  std::map<std::string, std::string> plugins;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::string build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
};

struct ShellContext {
  Config config;
  PackageInfo package_info;
  Icon default_window_icon;
  std::optional<Icon> app_icon;   // none
  std::optional<Icon> tray_icon;  // none
  PagePattern pattern = PagePattern::Direct;
  command_grant::Authority authority;
  std::unique_ptr<web_assets::EmbeddedAssets> assets;
  std::vector<std::string> plugin_global_scripts;  // none
};

// The values above, as this build fixes them (updater settings from the build's update settings).
Config configuration();

// Assembles the context. Throws base::InternalError when a fixed value does not parse (the
// development address or the version); the caller's thread boundary turns that into exit 101.
ShellContext create_context(web_assets::EmbeddedAssets assets);

}  // namespace movrel_desktop_lib::shell_config
