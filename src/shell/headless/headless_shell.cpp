#include "shell/headless/headless_shell.hpp"

#include <cmath>
#include <future>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/thread.hpp"
#include "platform/opener/opener.hpp"
#include "shell/image/image.hpp"
#include "shell/positioner/positioner.hpp"
#include "shell/resources.hpp"

namespace movrel_desktop_lib::shell {

namespace {

std::string fmt_size(LogicalSize s) { return fmt::format("{}x{}", s.width, s.height); }

ShellError no_window(std::string_view label) { return {ShellError::Kind::NoWindow, std::string(label)}; }
ShellError no_tray(std::string_view id) { return {ShellError::Kind::NoTray, std::string(id)}; }

bool contains(const PhysicalRect& r, PhysicalPosition p) {
  return p.x >= r.position.x && p.y >= r.position.y &&
         static_cast<std::int64_t>(p.x) < static_cast<std::int64_t>(r.position.x) + r.size.width &&
         static_cast<std::int64_t>(p.y) < static_cast<std::int64_t>(r.position.y) + r.size.height;
}

std::uint32_t scaled(double logical, double scale) {
  const double v = std::round(logical * scale);
  return v <= 0 ? 0 : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// The headless main thread: a queue run by one named thread until the shell exits.
class HeadlessShell::Loop final : public MainLoop {
 public:
  Loop() {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = base::spawn_named("shell-main", [this, &started] {
      started.set_value(std::this_thread::get_id());
      work();
    });
    id_ = id.get();
  }
  ~Loop() override { stop(); }

  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    queue_.push_back(std::move(fn));
    cv_.notify_all();
    return true;
  }
  bool on_main() const override { return std::this_thread::get_id() == id_; }

  // From the main thread: the loop ends after the closure running now. From elsewhere: also joins.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (!on_main() && thread_.joinable()) thread_.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) break;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      dropped.swap(queue_);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopped_ = false;                     // guarded by mu_
  std::thread::id id_;
  std::jthread thread_;
};

HeadlessShell::HeadlessShell(Options options)
    : options_(std::move(options)),
      loop_(std::make_unique<Loop>()),
      bridge_(bridge::PageBridge::Hooks{
          .authority = options_.authority,
          .is_visible = [this](std::string_view label) { return is_visible(label); },
          .start_dragging = [this](std::string_view label) -> Result<void> {
            std::lock_guard lock(mu_);
            record("start_dragging " + std::string(label));
            if (auto f = failure("start_dragging")) return std::unexpected(*f);
            return {};
          },
      }) {
  for (const auto& spec : options_.windows) {
    windows_.emplace(spec.label, Window{spec, WindowState{.size = spec.size}, {}});
  }
  monitors_.push_back(Monitor{"headless", {{0, 0}, {1280, 800}}, {{0, 0}, {1280, 800}}, 1.0});
}

HeadlessShell::~HeadlessShell() { loop_->stop(); }

template <class T>
Result<T> HeadlessShell::on_main(std::string op, std::function<Result<T>()> fn) {
  return call_on_main<T>(*loop_, [this, op = std::move(op), fn = std::move(fn)]() -> Result<T> {
    std::lock_guard lock(mu_);
    record(op);
    if (auto f = failure(op.substr(0, op.find(' ')))) return std::unexpected(*f);
    return fn();
  });
}

std::optional<ShellError> HeadlessShell::failure(const std::string& op) const {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void HeadlessShell::record(std::string op) {
  if (options_.history) ops_.push_back(std::move(op));
}

HeadlessShell::Window* HeadlessShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Monitor HeadlessShell::monitor_of(const Window& w) const {
  for (const auto& m : monitors_) {
    if (contains(m.frame, w.state.position)) return m;
  }
  return monitors_.empty() ? Monitor{} : monitors_.front();
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return find(label) != nullptr;
}

Result<void> HeadlessShell::show(std::string_view label) {
  return on_main<void>("show " + std::string(label), [this, label]() -> Result<void> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    w->state.visible = true;
    return {};
  });
}

Result<void> HeadlessShell::hide(std::string_view label) {
  return on_main<void>("hide " + std::string(label), [this, label]() -> Result<void> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    w->state.visible = false;
    w->state.focused = false;
    return {};
  });
}

Result<void> HeadlessShell::focus(std::string_view label) {
  return on_main<void>("focus " + std::string(label), [this, label]() -> Result<void> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    if (!w->spec.focusable || !w->state.visible) return {};
    for (auto& [name, other] : windows_) other.state.focused = false;
    w->state.focused = true;
    return {};
  });
}

Result<bool> HeadlessShell::is_visible(std::string_view label) {
  return on_main<bool>("is_visible " + std::string(label), [this, label]() -> Result<bool> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    return w->state.visible;
  });
}

Result<void> HeadlessShell::set_size(std::string_view label, LogicalSize size) {
  return on_main<void>("set_size " + std::string(label) + " " + fmt_size(size), [this, label, size]() -> Result<void> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    w->state.size = size;
    if (w->spec.max_height && size.height > *w->spec.max_height) w->state.size.height = *w->spec.max_height;
    return {};
  });
}

Result<void> HeadlessShell::set_position(std::string_view label, PhysicalPosition p) {
  const std::string op = "set_position " + std::string(label) + " " + std::to_string(p.x) + "," + std::to_string(p.y);
  return on_main<void>(op, [this, label, p]() -> Result<void> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    w->state.position = p;
    return {};
  });
}

Result<PhysicalSize> HeadlessShell::outer_size(std::string_view label) {
  return on_main<PhysicalSize>("outer_size " + std::string(label), [this, label]() -> Result<PhysicalSize> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    const double scale = monitor_of(*w).scale_factor;
    return PhysicalSize{scaled(w->state.size.width, scale), scaled(w->state.size.height, scale)};
  });
}

Result<std::optional<Monitor>> HeadlessShell::current_monitor(std::string_view label) {
  return on_main<std::optional<Monitor>>("current_monitor " + std::string(label),
                                         [this, label]() -> Result<std::optional<Monitor>> {
                                           Window* w = find(label);
                                           if (w == nullptr) return std::unexpected(no_window(label));
                                           for (const auto& m : monitors_) {
                                             if (contains(m.frame, w->state.position)) return m;
                                           }
                                           return std::nullopt;
                                         });
}

Result<std::optional<Monitor>> HeadlessShell::primary_monitor() {
  return on_main<std::optional<Monitor>>("primary_monitor", [this]() -> Result<std::optional<Monitor>> {
    if (monitors_.empty()) return std::nullopt;
    return monitors_.front();
  });
}

Result<std::vector<Monitor>> HeadlessShell::monitors() {
  return on_main<std::vector<Monitor>>("monitors", [this]() -> Result<std::vector<Monitor>> { return monitors_; });
}

Result<void> HeadlessShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  return on_main<void>("on_window_event " + std::string(label), [this, label, &handler]() -> Result<void> {
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    w->handler = chain(std::move(w->handler), std::move(handler));
    return {};
  });
}

Result<void> HeadlessShell::set_theme(Theme theme) {
  static constexpr const char* kNames[] = {"system", "light", "dark"};
  return on_main<void>(std::string("set_theme ") + kNames[static_cast<int>(theme)], [this, theme]() -> Result<void> {
    theme_ = theme;
    return {};
  });
}

Result<void> HeadlessShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (auto f = failure("post")) return std::unexpected(*f);
  }
  if (!loop_->post(std::move(fn))) return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  return {};
}

bool HeadlessShell::on_main_thread() const { return loop_->on_main(); }

void HeadlessShell::deliver(std::string_view label, std::string_view event, const Json& payload) {
  const auto ids = bridge_.subscribers(label, event);
  std::lock_guard lock(mu_);
  if (ids.empty()) return;
  const auto text = base::json::dump(payload);
  for (auto id : ids) delivered_[std::string(label)].push_back(bridge::PageBridge::event_message(event, id, text));
}

Result<void> HeadlessShell::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mu_);
    if (auto f = failure("emit")) return std::unexpected(*f);
    if (options_.history) emitted_.push_back({std::nullopt, std::string(event), base::json::dump(payload)});
  }
  auto task = [this, event = std::string(event), payload = Json(payload)] {
    for (const auto& spec : options_.windows) deliver(spec.label, event, payload);
  };
  if (!loop_->post(std::move(task))) return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  return {};
}

Result<void> HeadlessShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mu_);
    if (auto f = failure("emit_to")) return std::unexpected(*f);
    if (find(label) == nullptr) return std::unexpected(no_window(label));
    if (options_.history) emitted_.push_back({std::string(label), std::string(event), base::json::dump(payload)});
  }
  auto task = [this, label = std::string(label), event = std::string(event), payload = Json(payload)] {
    deliver(label, event, payload);
  };
  if (!loop_->post(std::move(task))) return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  return {};
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
  (void)call_on_main<void>(*loop_, [this, &handler]() -> Result<void> {
    bridge_.set_command_handler(std::move(handler));
    return {};
  });
}

Result<void> HeadlessShell::create_tray(TrayOptions options, TrayEventHandler handler) {
  return on_main<void>("tray.create " + options.id, [this, &options, &handler]() -> Result<void> {
    auto icon = image::decode(options.icon_png);
    if (!icon) return std::unexpected(icon.error());
    tray_ = TrayState{options.id, options.tooltip, std::nullopt, options.icon_is_template, icon->width, icon->height};
    tray_handler_ = std::move(handler);
    return {};
  });
}

bool HeadlessShell::has_tray(std::string_view id) {
  std::lock_guard lock(mu_);
  return tray_ && tray_->id == id;
}

Result<void> HeadlessShell::set_tray_icon(std::string_view id, std::string_view png) {
  return on_main<void>("tray.set_icon " + std::string(id), [this, id, png]() -> Result<void> {
    if (!tray_ || tray_->id != id) return std::unexpected(no_tray(id));
    auto icon = image::decode(png);
    if (!icon) return std::unexpected(icon.error());
    tray_->icon_width = icon->width;
    tray_->icon_height = icon->height;
    return {};
  });
}

Result<void> HeadlessShell::set_tray_icon_as_template(std::string_view id, bool on) {
  return on_main<void>("tray.set_icon_as_template " + std::string(id) + (on ? " true" : " false"),
                       [this, id, on]() -> Result<void> {
                         if (!tray_ || tray_->id != id) return std::unexpected(no_tray(id));
                         tray_->icon_is_template = on;
                         return {};
                       });
}

Result<void> HeadlessShell::set_tray_tooltip(std::string_view id, std::string_view text) {
  return on_main<void>("tray.set_tooltip " + std::string(id) + " " + std::string(text), [this, id, text]() -> Result<void> {
    if (!tray_ || tray_->id != id) return std::unexpected(no_tray(id));
    tray_->tooltip = std::string(text);
    return {};
  });
}

Result<void> HeadlessShell::set_tray_title(std::string_view id, std::optional<std::string_view> title) {
  const std::string op = "tray.set_title " + std::string(id) + (title ? " " + std::string(*title) : "");
  return on_main<void>(op, [this, id, title]() -> Result<void> {
    if (!tray_ || tray_->id != id) return std::unexpected(no_tray(id));
    tray_->title = title ? std::optional<std::string>(*title) : std::nullopt;
    return {};
  });
}

Result<std::optional<PhysicalRect>> HeadlessShell::tray_rect(std::string_view id) {
  return on_main<std::optional<PhysicalRect>>("tray.rect " + std::string(id),
                                              [this, id]() -> Result<std::optional<PhysicalRect>> {
                                                if (!tray_ || tray_->id != id) return std::unexpected(no_tray(id));
                                                return tray_rect_;
                                              });
}

void HeadlessShell::positioner_tray_event(PhysicalRect icon) {
  std::lock_guard lock(mu_);
  positioner_rect_ = icon;
}

Result<PhysicalPosition> HeadlessShell::tray_center_position(std::string_view label) {
  return on_main<PhysicalPosition>("tray_center_position " + std::string(label),
                                   [this, label]() -> Result<PhysicalPosition> {
                                     Window* w = find(label);
                                     if (w == nullptr) return std::unexpected(no_window(label));
                                     if (!positioner_rect_) {
                                       return std::unexpected(ShellError{ShellError::Kind::Platform,
                                                                         "the tray icon's position is not known yet"});
                                     }
                                     std::optional<Monitor> on;
                                     for (const auto& m : monitors_) {
                                       if (contains(m.frame, positioner_rect_->position)) on = m;
                                     }
                                     const double scale = on ? on->scale_factor : 1.0;
                                     const PhysicalSize size{scaled(w->state.size.width, scale),
                                                             scaled(w->state.size.height, scale)};
                                     return positioner::tray_center(*positioner_rect_, size, on);
                                   });
}

void HeadlessShell::on_second_instance(SecondInstanceHandler handler) {
  std::lock_guard lock(mu_);
  second_instance_ = std::move(handler);
}

Result<bool> HeadlessShell::autostart_enabled() {
  return on_main<bool>("autostart.enabled", [this]() -> Result<bool> { return autostart_; });
}

Result<void> HeadlessShell::enable_autostart() {
  return on_main<void>("autostart.enable", [this]() -> Result<void> {
    autostart_ = true;
    return {};
  });
}

Result<void> HeadlessShell::disable_autostart() {
  return on_main<void>("autostart.disable", [this]() -> Result<void> {
    autostart_ = false;
    return {};
  });
}

Result<void> HeadlessShell::open_url(std::string_view url) {
  {
    std::lock_guard lock(mu_);
    record("open_url " + std::string(url));
    if (auto f = failure("open_url")) return std::unexpected(*f);
  }
  if (options_.opener) {
    if (auto opened = options_.opener->open_url(url); !opened) {
      return std::unexpected(ShellError{ShellError::Kind::Platform, opened.error()});
    }
  }
  return {};
}

Result<std::filesystem::path> HeadlessShell::resource_path(std::string_view relative) {
  return find_resource(options_.resource_dir, relative);
}

void HeadlessShell::on_exit_requested(std::function<void(int code)> handler) {
  std::lock_guard lock(mu_);
  exit_handlers_.push_back(std::move(handler));
}

void HeadlessShell::end_loop(int code) {
  std::vector<std::function<void(int)>> handlers;
  {
    std::lock_guard lock(mu_);
    if (exit_code_) return;
    record("exit " + std::to_string(code));
    handlers = exit_handlers_;
  }
  for (auto& h : handlers) h(code);
  {
    std::lock_guard lock(mu_);
    exit_code_ = code;
  }
  exited_.notify_all();
  loop_->stop();
}

void HeadlessShell::exit(int code) {
  if (loop_->on_main()) return end_loop(code);
  (void)loop_->post([this, code] { end_loop(code); });
}

void HeadlessShell::restart() {
  {
    std::lock_guard lock(mu_);
    restarted_ = true;
  }
  exit(0);
}

int HeadlessShell::run() {
  // The main thread is the shell's own; run only waits for the exit.
  int code = 0;
  {
    std::unique_lock lock(mu_);
    exited_.wait(lock, [&] { return exit_code_.has_value(); });
    code = *exit_code_;
  }
  // The loop's thread ends with the closure that asked for the exit; it is joined here, since the
  // program may end the process (std::exit) without destroying the shell.
  loop_->stop();
  return code;
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

void HeadlessShell::fail(std::string op, std::optional<ShellError> error) {
  std::lock_guard lock(mu_);
  if (error) {
    failures_.insert_or_assign(std::move(op), *error);
  } else {
    failures_.erase(op);
  }
}

namespace {
// Collects the one answer of a simulated page command.
class EnvelopeSink final : public ReplySink {
 public:
  void resolve(std::string value_json) override { answer_.set_value(bridge::PageBridge::envelope_ok(value_json)); }
  void reject(std::string text) override { answer_.set_value(bridge::PageBridge::envelope_error(text)); }
  std::future<std::string> future() { return answer_.get_future(); }

 private:
  std::promise<std::string> answer_;
};
}  // namespace

std::string HeadlessShell::page_invoke(std::string_view label, std::string_view message, std::string_view page_uri) {
  auto sink = std::make_shared<EnvelopeSink>();
  auto answer = sink->future();
  const bool posted = loop_->post(
      [this, sink, label = std::string(label), message = std::string(message), uri = std::string(page_uri)]() mutable {
        bridge_.handle(label, uri, message, Reply(std::move(sink)));
      });
  if (!posted) return bridge::PageBridge::envelope_error(ShellError{ShellError::Kind::NotRunning, {}}.message());
  // A guard against a hang, not a measure of speed.
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
  return answer.get();
}

bool HeadlessShell::request_close(std::string_view label) {
  auto prevented = call_on_main<bool>(*loop_, [this, label]() -> Result<bool> {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mu_);
      Window* w = find(label);
      if (w == nullptr) return false;
      handler = w->handler;
    }
    WindowEvent event{WindowEvent::Kind::CloseRequested, {}};
    if (handler) handler(event);
    if (!event.close_prevented()) {
      std::lock_guard lock(mu_);
      if (Window* w = find(label)) w->state.visible = false;
    }
    return event.close_prevented();
  });
  return prevented.value_or(false);
}

void HeadlessShell::lose_focus(std::string_view label) {
  (void)call_on_main<void>(*loop_, [this, label]() -> Result<void> {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mu_);
      Window* w = find(label);
      if (w == nullptr) return {};
      w->state.focused = false;
      handler = w->handler;
    }
    WindowEvent event{WindowEvent::Kind::FocusLost, {}};
    if (handler) handler(event);
    return {};
  });
}

void HeadlessShell::user_moves(std::string_view label, PhysicalPosition position) {
  (void)call_on_main<void>(*loop_, [this, label, position]() -> Result<void> {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mu_);
      Window* w = find(label);
      if (w == nullptr) return {};
      w->state.position = position;
      handler = w->handler;
    }
    WindowEvent event{WindowEvent::Kind::Moved, position};
    if (handler) handler(event);
    return {};
  });
}

void HeadlessShell::click_tray(TrayEvent event) {
  (void)call_on_main<void>(*loop_, [this, &event]() -> Result<void> {
    TrayEventHandler handler;
    {
      std::lock_guard lock(mu_);
      tray_rect_ = event.rect;
      handler = tray_handler_;
    }
    if (handler) handler(event);
    return {};
  });
}

void HeadlessShell::second_launch(std::vector<std::string> args, std::string cwd) {
  (void)call_on_main<void>(*loop_, [this, &args, &cwd]() -> Result<void> {
    SecondInstanceHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = second_instance_;
    }
    if (handler) handler(std::move(args), std::move(cwd));
    return {};
  });
}

void HeadlessShell::drain() {
  (void)call_on_main<void>(*loop_, []() -> Result<void> { return {}; });
}

std::vector<std::string> HeadlessShell::ops() const {
  std::lock_guard lock(mu_);
  return ops_;
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

std::vector<std::string> HeadlessShell::delivered(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = delivered_.find(label);
  return it == delivered_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.state;
}

std::optional<HeadlessShell::TrayState> HeadlessShell::tray() const {
  std::lock_guard lock(mu_);
  return tray_;
}

std::optional<Theme> HeadlessShell::theme() const {
  std::lock_guard lock(mu_);
  return theme_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

bool HeadlessShell::restart_asked() const {
  std::lock_guard lock(mu_);
  return restarted_;
}

}  // namespace movrel_desktop_lib::shell
