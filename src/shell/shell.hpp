#pragma once
// The window shell: the six web-view windows, the tray icon and the bridge to the pages, behind one
// interface so that the app shell, the UI commands and the updater are built and tested without a
// display. `HeadlessShell` records everything and is scriptable; `GtkShell` is the real one.
//
// Threads. Every operation may be called from any thread. The shell carries it to its main thread
// and, when the operation answers something, waits for it there; called on the main thread it runs
// inline. Handlers (window events, tray events, commands, exit request, second launch) run on the
// main thread. An operation fails with `NotRunning` once the main loop has ended.
//
//   shell.set_command_handler([&](shell::Invocation& call) { return dispatch(call); });
//   shell.emit("snapshot", snapshot_json);            // every page that listens to "snapshot"
//   if (auto shown = shell.show("settings"); !shown) log(shown.error().message());
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace movrel_desktop_lib::shell {

using Json = nlohmann::ordered_json;

struct ShellError {
  enum class Kind {
    NoWindow,    // detail: the label
    NoTray,      // detail: the tray id
    NotRunning,  // the main loop has ended (or never ran, for a shell that needs it)
    Image,       // detail: why the image could not be decoded
    Platform,    // detail: the platform's own text
  };
  Kind kind;
  std::string detail;
  std::string message() const;
};

template <class T>
using Result = std::expected<T, ShellError>;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// Physical pixels; the work area leaves out panels and docks.
struct Monitor {
  std::string name;
  PhysicalRect frame;
  PhysicalRect work_area;
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
};

// How a window is made: what the shell configuration's window records carry, in the shell's terms.
struct WindowSpec {
  std::string label;
  std::string title;
  LogicalSize size;
  std::optional<double> max_height;
  bool center = false;
  bool decorations = true;
  bool focus = true;      // focused when shown
  bool focusable = true;  // may ever take keyboard focus
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = false;
  bool minimizable = false;
  bool maximizable = false;
};

enum class Theme { System, Light, Dark };

struct WindowEvent {
  enum class Kind { CloseRequested, FocusLost, Moved };
  explicit WindowEvent(Kind k, PhysicalPosition p = {}) : kind(k), position(p) {}
  Kind kind;
  PhysicalPosition position;  // Moved: the window's new outer position

  // Only for CloseRequested. A close that no handler prevents hides the window all the same:
  // windows are never destroyed, since their pages must live as long as the process.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

// Both handlers, `first` first; either may be empty.
WindowEventHandler chain(WindowEventHandler first, WindowEventHandler then);

// Where a command's answer goes. Implemented by each shell; answers may come from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(std::string value_json) = 0;
  virtual void reject(std::string text) = 0;
};

// Answers one invocation exactly once. A reply dropped without an answer rejects it with
// "the command ended without an answer", so the page's promise never hangs.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void ok(const Json& value);
  void fail(std::string text);
  bool answered() const { return sink_ == nullptr; }

 private:
  std::shared_ptr<ReplySink> sink_;
};

// One command from a page: its bare name, its arguments as JSON text (normally an object) and the
// label of the window whose page sent it.
struct Invocation {
  std::string name;
  std::string args;
  std::string label;
  Reply reply;
};
// Returns true when it handled the name, having moved the invocation out to answer it now or later;
// false leaves it untouched and the shell rejects it with "Command {name} not found".
using CommandHandler = std::function<bool(Invocation&)>;

struct TrayOptions {
  std::string id;
  std::string icon_png;  // encoded PNG
  std::string tooltip;
  bool icon_is_template = false;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  PhysicalPosition position;  // the pointer
  PhysicalRect rect;          // the icon, as far as the shell knows it
};
using TrayEventHandler = std::function<void(const TrayEvent&)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- windows, by label ----
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  // A window about to be shown: its page may start loading now, the window staying hidden, so that
  // it is ready when shown. Nothing for a page that loads or has loaded already.
  virtual Result<void> prepare(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<void> set_size(std::string_view label, LogicalSize size) = 0;
  virtual Result<void> set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
  // None when the window is on no monitor.
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // Handlers add up: each one registered for the window sees every event, in the order registered
  // (the close rule and a window's own watch both listen to it).
  virtual Result<void> on_window_event(std::string_view label, WindowEventHandler handler) = 0;
  virtual Result<void> set_theme(Theme theme) = 0;

  // ---- the main thread ----
  virtual Result<void> post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // ---- pages ----
  // Delivered, in the order emitted, to every subscription of the page(s) to that event name; a
  // page that has not subscribed yet does not get it.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;

  // ---- the tray icon ----
  // Fails with Image when the icon cannot be decoded. A missing session bus or tray host is not a
  // failure: the icon appears when a host does.
  virtual Result<void> create_tray(TrayOptions options, TrayEventHandler handler) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  virtual Result<void> set_tray_icon(std::string_view id, std::string_view png) = 0;
  virtual Result<void> set_tray_icon_as_template(std::string_view id, bool on) = 0;
  virtual Result<void> set_tray_tooltip(std::string_view id, std::string_view text) = 0;
  virtual Result<void> set_tray_title(std::string_view id, std::optional<std::string_view> title) = 0;
  // None until the shell learns where the icon is.
  virtual Result<std::optional<PhysicalRect>> tray_rect(std::string_view id) = 0;

  // ---- positioner ----
  virtual void positioner_tray_event(PhysicalRect icon) = 0;
  // The window centred under (or over, for a tray at the bottom) the last icon rectangle given;
  // fails before any was given.
  virtual Result<PhysicalPosition> tray_center_position(std::string_view label) = 0;

  // ---- the rest of the platform ----
  using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  virtual void on_second_instance(SecondInstanceHandler handler) = 0;
  // The login item, started with "--autostarted".
  virtual Result<bool> autostart_enabled() = 0;
  virtual Result<void> enable_autostart() = 0;
  virtual Result<void> disable_autostart() = 0;
  virtual Result<void> open_url(std::string_view url) = 0;
  // A file shipped with the program, e.g. "resources/test-chime.wav"; fails when it is not there.
  virtual Result<std::filesystem::path> resource_path(std::string_view relative) = 0;

  // ---- lifetime ----
  // Runs on the main thread when an exit was asked for (by `exit` or by the system), before the
  // loop ends; it cannot prevent the exit.
  virtual void on_exit_requested(std::function<void(int code)> handler) = 0;
  virtual void exit(int code) = 0;
  // Exits with 0 and asks for a new start: once `run` has returned, `restart_asked` is true, and
  // the program, after letting go of what a new instance must find free, starts itself again
  // (shell::Relaunch).
  virtual void restart() = 0;
  virtual bool restart_asked() const = 0;
  // Runs the main loop on the calling thread until exit; returns the exit code.
  virtual int run() = 0;
};

}  // namespace movrel_desktop_lib::shell
