#pragma once
// A shell without a display: a small model of the windows and the tray, a main thread of its own
// ("shell-main") that runs every handler, and the page side simulated through the same bridge the
// real shell uses. It records every operation (`ops`) and every event's exact JSON (`emitted`,
// `delivered`), and is scripted by tests: monitors, failures, close requests, focus loss, moves,
// tray clicks, second launches, and commands sent as a page would send them.
//
//   HeadlessShell shell({.windows = specs});
//   shell.show("tray");
//   EXPECT_EQ(shell.ops().back(), "show tray");
//   auto answer = shell.page_invoke("tray", R"({"cmd":"get_snapshot"})");
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge/bridge.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::platform::opener {
class Opener;
}

namespace movrel_desktop_lib::shell {

class HeadlessShell final : public Shell {
 public:
  struct Options {
    std::vector<WindowSpec> windows;
    command_grant::Authority authority = command_grant::Authority::built_in();
    std::filesystem::path resource_dir;
    // When set, open_url also hands the address to it (a headless run of the whole program).
    std::shared_ptr<platform::opener::Opener> opener;
    // Keeps every operation and event for `ops` and `emitted`. A program that runs for hours keeps
    // none: the snapshot alone is sent every second of a recording.
    bool history = true;
  };
  struct WindowState {
    bool visible = false;
    bool focused = false;
    LogicalSize size;
    PhysicalPosition position;
  };
  struct Emitted {
    std::optional<std::string> target;  // none: every window
    std::string event;
    std::string payload;  // exact JSON
    bool operator==(const Emitted&) const = default;
  };
  struct TrayState {
    std::string id;
    std::string tooltip;
    std::optional<std::string> title;
    bool icon_is_template = false;
    int icon_width = 0;
    int icon_height = 0;
  };

  explicit HeadlessShell(Options options);
  ~HeadlessShell() override;

  // ---- Shell ----
  bool has_window(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  // Nothing: there are no pages here.
  Result<void> prepare(std::string_view /*label*/) override { return {}; }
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

  // ---- scripting (any thread but the main one, unless said) ----
  // The first monitor listed is the primary one; an empty list means no screen information.
  void set_monitors(std::vector<Monitor> monitors);
  // Makes operation `op` (its name in `ops`, e.g. "show", "outer_size", "tray.create") fail with
  // `error` until cleared with none.
  void fail(std::string op, std::optional<ShellError> error);
  // As a page in window `label` at address `page_uri` would post it; waits for the answer envelope.
  std::string page_invoke(std::string_view label, std::string_view message,
                          std::string_view page_uri = bridge::kPageUrl);
  // A close request as the window manager sends it; true when a handler prevented it.
  bool request_close(std::string_view label);
  void lose_focus(std::string_view label);
  void user_moves(std::string_view label, PhysicalPosition position);
  void click_tray(TrayEvent event);
  void second_launch(std::vector<std::string> args, std::string cwd);
  // Runs everything posted so far on the main thread.
  void drain();

  // ---- what happened ----
  std::vector<std::string> ops() const;
  std::vector<Emitted> emitted() const;
  // The event messages each page received, in order.
  std::vector<std::string> delivered(std::string_view label) const;
  std::optional<WindowState> window(std::string_view label) const;
  std::optional<TrayState> tray() const;
  std::optional<Theme> theme() const;
  std::optional<int> exit_code() const;

 private:
  class Loop;
  struct Window {
    WindowSpec spec;
    WindowState state;
    WindowEventHandler handler;
  };

  template <class T>
  Result<T> on_main(std::string op, std::function<Result<T>()> fn);
  std::optional<ShellError> failure(const std::string& op) const;  // mu_ held
  void record(std::string op);                                    // mu_ held
  Window* find(std::string_view label);                           // mu_ held
  Monitor monitor_of(const Window& w) const;                      // mu_ held
  void deliver(std::string_view label, std::string_view event, const Json& payload);  // main thread
  void end_loop(int code);

  Options options_;
  std::unique_ptr<Loop> loop_;
  bridge::PageBridge bridge_;  // main thread only

  mutable std::mutex mu_;
  std::map<std::string, Window, std::less<>> windows_;            // guarded by mu_
  std::vector<Monitor> monitors_;                                 // guarded by mu_
  std::map<std::string, ShellError, std::less<>> failures_;       // guarded by mu_
  std::vector<std::string> ops_;                                  // guarded by mu_
  std::vector<Emitted> emitted_;                                  // guarded by mu_
  std::map<std::string, std::vector<std::string>, std::less<>> delivered_;  // guarded by mu_
  std::optional<TrayState> tray_;                                 // guarded by mu_
  TrayEventHandler tray_handler_;                                 // guarded by mu_
  std::optional<PhysicalRect> tray_rect_;                         // guarded by mu_
  std::optional<PhysicalRect> positioner_rect_;                   // guarded by mu_
  std::optional<Theme> theme_;                                    // guarded by mu_
  bool autostart_ = false;                                        // guarded by mu_
  SecondInstanceHandler second_instance_;                         // guarded by mu_
  std::vector<std::function<void(int)>> exit_handlers_;           // guarded by mu_
  std::optional<int> exit_code_;                                  // guarded by mu_
  std::condition_variable exited_;
  bool restarted_ = false;                                        // guarded by mu_
};

}  // namespace movrel_desktop_lib::shell
