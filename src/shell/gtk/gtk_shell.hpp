#pragma once
// The real shell on Linux: GTK 3 + WebKitGTK 4.1 on X11. The windows are made hidden, in the order
// given, each with one web view that loads the app's page from the embedded responder through the
// "app" scheme (the first shown or prepared window's page first, the hidden ones after it); views share one web process but each has its own content manager, so each knows
// its label and which view sent a message. Navigation and new windows outside the app's origin are
// refused. The tray is a StatusNotifierItem on the session bus.
//
// The main thread is the one that calls `create`; `run` must be called there. Everything else may
// be called from any thread.
//
//   auto shell = GtkShell::create(std::move(options));
//   if (!shell) return startup_failed(shell.error().message());   // e.g. no display
//   (*shell)->set_command_handler(dispatch);
//   return (*shell)->run();
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_grant/command_grant.hpp"
#include "shell/image/image.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::platform::opener {
class Opener;
}
namespace movrel_desktop_lib::shell_config {
struct ShellContext;
}

namespace movrel_desktop_lib::shell {

// One answer of the embedded pages for a path ("/index.html").
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // the policy header among them
  std::string body;
};
using Responder = std::function<PageResponse(std::string_view path)>;

class GtkShell final : public Shell {
 public:
  struct Options {
    std::vector<WindowSpec> windows;
    Responder responder;
    command_grant::Authority authority = command_grant::Authority::built_in();
    std::optional<image::Image> window_icon;
    std::string product_name = "Movrel";
    std::string app_id = "com.movrel.desktop";
    std::filesystem::path resource_dir;
    std::shared_ptr<platform::opener::Opener> opener;
    // The login item's folder ($XDG_CONFIG_HOME/autostart when empty).
    std::filesystem::path autostart_dir;
    bool developer_extras = false;
    // A shown window's page loads first and the hidden windows' pages after it; when no window is
    // shown within this time of creation, the hidden pages load all the same.
    std::chrono::milliseconds hidden_pages_after{2000};
  };

  // Everything from the shell context, which the shell keeps for the life of the process: the
  // windows, the pages and their policy, the grant, the window icon.
  static Options options_for(std::shared_ptr<const shell_config::ShellContext> context);
  // Fails when there is no X display to open.
  static Result<std::unique_ptr<GtkShell>> create(Options options);
  ~GtkShell() override;

  bool has_window(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> prepare(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<void> set_size(std::string_view label, LogicalSize size) override;
  Result<void> set_position(std::string_view label, PhysicalPosition position) override;
  Result<PhysicalSize> outer_size(std::string_view label) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<void> on_window_event(std::string_view label, WindowEventHandler handler) override;
  Result<void> set_theme(Theme theme) override;
  Result<void> post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void set_command_handler(CommandHandler handler) override;
  Result<void> create_tray(TrayOptions options, TrayEventHandler handler) override;
  bool has_tray(std::string_view id) override;
  Result<void> set_tray_icon(std::string_view id, std::string_view png) override;
  Result<void> set_tray_icon_as_template(std::string_view id, bool on) override;
  Result<void> set_tray_tooltip(std::string_view id, std::string_view text) override;
  Result<void> set_tray_title(std::string_view id, std::optional<std::string_view> title) override;
  Result<std::optional<PhysicalRect>> tray_rect(std::string_view id) override;
  void positioner_tray_event(PhysicalRect icon) override;
  Result<PhysicalPosition> tray_center_position(std::string_view label) override;
  void on_second_instance(SecondInstanceHandler handler) override;
  Result<bool> autostart_enabled() override;
  Result<void> enable_autostart() override;
  Result<void> disable_autostart() override;
  Result<void> open_url(std::string_view url) override;
  Result<std::filesystem::path> resource_path(std::string_view relative) override;
  void on_exit_requested(std::function<void(int code)> handler) override;
  void exit(int code) override;
  void restart() override;
  bool restart_asked() const override;
  int run() override;

  // A later launch of the program (from SingleInstance): runs the second-instance handler on the
  // main thread.
  void second_launch(std::vector<std::string> args, std::string cwd);

  // ---- for checks and diagnostics (any thread but the main one) ----
  // Runs `script` in the page of window `label` and answers its value as JSON text; a promise is
  // awaited. Fails with the page's exception text.
  Result<std::string> evaluate(std::string_view label, std::string_view script);
  // Writes what the shown window `label` displays as a PNG.
  Result<void> snapshot_png(std::string_view label, const std::filesystem::path& file);
  // Asks the view to load `uri`, as a link or a script would.
  Result<void> load_uri(std::string_view label, std::string_view uri);
  Result<std::string> current_uri(std::string_view label);
  // Whether the first load of the app's page in window `label` has ended.
  Result<bool> page_loaded(std::string_view label);
  // The X window's flags as the window manager sees them.
  struct Flags {
    bool decorated = false;
    bool keep_above = false;
    bool skip_taskbar = false;
    bool accept_focus = false;
    bool focus_on_map = false;
    std::string title;
    bool has_icon = false;
    std::optional<int> wm_functions;           // the Motif hints' functions (GdkWMFunction bits), if set
    std::vector<std::string> allowed_actions;  // as the window manager lists them once it manages the window
  };
  Result<Flags> flags(std::string_view label);
  // The session bus name the tray item owns, once it owns it.
  std::optional<std::string> tray_bus_name();

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace movrel_desktop_lib::shell
