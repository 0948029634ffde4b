#include "shell_config/shell_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace movrel_desktop_lib::shell_config {
namespace {

struct WindowRow {
  const char* label;
  double width, height;
  std::optional<double> max_height;
  bool center, decorations, focus, focusable, always_on_top, skip_taskbar, accept_first_mouse;
};

TEST(ShellConfig, IdentityAndSixWindowsInCreationOrderWithEveryFlag) {
  const auto c = configuration();
  EXPECT_EQ(c.product_name, "Movrel");
  EXPECT_EQ(c.version, "1.0.8");
  EXPECT_EQ(c.identifier, "com.movrel.desktop");

  const WindowRow rows[] = {
      {"tray", 340, 560, 560, false, false, true, true, true, true, false},
      {"sign-in", 420, 360, {}, true, true, true, true, false, false, false},
      {"first-run", 560, 720, {}, true, true, true, true, false, false, false},
      {"settings", 520, 640, {}, true, true, true, true, false, false, false},
      {"ask", 360, 132, {}, false, false, false, false, true, true, true},
      {"badge", 184, 40, {}, false, false, false, false, true, true, true},
  };
  ASSERT_EQ(c.app.windows.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    const auto& w = c.app.windows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.width, r.width);
    EXPECT_EQ(w.height, r.height);
    EXPECT_EQ(w.max_height, r.max_height);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_EQ(w.focus, r.focus);
    EXPECT_EQ(w.focusable, r.focusable);
    EXPECT_EQ(w.always_on_top, r.always_on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.accept_first_mouse, r.accept_first_mouse);
    // Shared by all six.
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Movrel");
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_FALSE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_TRUE(w.shadow);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_FALSE(w.transparent);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_FALSE(w.maximized);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);
    EXPECT_FALSE(w.hidden_title);
#ifdef NDEBUG
    EXPECT_FALSE(w.devtools);
#else
    EXPECT_TRUE(w.devtools);
#endif
  }
}

TEST(ShellConfig, SecurityPolicyAndSwitches) {
  const auto c = configuration();
  const auto& s = c.app.security;
  EXPECT_EQ(s.csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: "
            "app://localhost");
  EXPECT_FALSE(s.dev_csp);
  EXPECT_TRUE(s.shell_adds_to_csp);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty());
  EXPECT_EQ(s.pattern, PagePattern::Direct);
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_TRUE(s.headers.empty());
  EXPECT_FALSE(c.app.tray_icon);
  EXPECT_FALSE(c.app.macos_private_api);
  EXPECT_FALSE(c.app.with_global_api);
  EXPECT_FALSE(c.app.enable_gtk_app_id);
}

TEST(ShellConfig, BuildPackageAndUpdaterSettings) {
  const auto c = configuration();
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(c.bundle.external_bin, std::vector<std::string>{"binaries/movrel-coreml"});
  EXPECT_TRUE(c.bundle.publisher.empty() && c.bundle.copyright.empty() && c.bundle.category.empty() &&
              c.bundle.license.empty() && c.bundle.short_description.empty() &&
              c.bundle.long_description.empty() && c.bundle.resources.empty());

  ASSERT_EQ(c.plugins.size(), 1u);
  const auto& text = c.plugins.at("updater");
  const auto u = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
  EXPECT_TRUE(u["endpoints"].is_array());
  EXPECT_TRUE(u["pubkey"].is_string());
  EXPECT_EQ(u["requireSignedVersion"], true);
  EXPECT_EQ(u["windows"].dump(), R"({"installMode":"passive"})");
}

TEST(ShellConfig, ContextHoldsPackageIconAuthorityAndTheTable) {
  static const std::uint8_t kEmpty[] = {0x06};  // the Brotli stream of no bytes
  std::vector<web_assets::Asset> assets{{"/index.html", kEmpty}};
  const auto ctx = create_context(web_assets::EmbeddedAssets(std::move(assets), {"'sha256-x'"}, {{"/index.html", {}}}));

  EXPECT_EQ(ctx.package_info.name, "Movrel");
  EXPECT_EQ(ctx.package_info.version, (SemanticVersion{1, 0, 8, {}, {}}));
  EXPECT_EQ(ctx.package_info.authors, "");
  EXPECT_EQ(ctx.package_info.description, "Movrel for the computer: records a meeting's two audio tracks and uploads them");
  EXPECT_EQ(ctx.package_info.crate_name, "movrel-desktop");
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  EXPECT_TRUE(ctx.plugin_global_scripts.empty());
  EXPECT_EQ(ctx.authority.decide("plugin:event|listen", "tray", true), command_grant::Verdict::ShellCommand);
  ASSERT_TRUE(ctx.assets);
  EXPECT_EQ(ctx.assets->global_script_hashes(), std::vector<std::string>{"'sha256-x'"});
  EXPECT_TRUE(ctx.assets->read("index.html").value().empty());
}

TEST(ShellConfig, AppOriginIsExactlyOurSchemeAndHost) {
  const struct {
    const char* address;
    bool own;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://LOCALHOST/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://localhost.evil/index.html", false},
      {"app://other/index.html", false},
      {"http://localhost/index.html", false},
      {"https://movrel.invalid/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.address), c.own) << c.address;
}

}  // namespace
}  // namespace movrel_desktop_lib::shell_config
