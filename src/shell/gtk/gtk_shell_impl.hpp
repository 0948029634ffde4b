#pragma once
// The GTK shell's own parts, shared by its two files and included by no other: gtk_shell.cpp holds
// the windows, the tray and the process's lifetime; gtk_pages.cpp the pages inside the windows
// (serving them, the navigation policy, messages both ways and the order the pages load in).
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge/bridge.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/sni_tray.hpp"
#include "shell/main_loop.hpp"

namespace movrel_desktop_lib::shell {

inline ShellError no_window(std::string_view label) { return {ShellError::Kind::NoWindow, std::string(label)}; }
inline ShellError platform(std::string text) { return {ShellError::Kind::Platform, std::move(text)}; }

// ---- the main loop: our own queue, pumped from GLib's default context ----
class GtkLoop final : public MainLoop {
 public:
  GtkLoop() : owner_(std::this_thread::get_id()) {}

  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    queue_.push_back(std::move(fn));
    if (!scheduled_) {
      scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::pump, this, nullptr);
    }
    return true;
  }
  bool on_main() const override { return std::this_thread::get_id() == owner_; }

  // Drops what was never run, so that waiters learn the loop has ended.
  void end() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    ended_ = true;
    dropped.swap(queue_);
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  static gboolean pump(gpointer data) {
    auto* self = static_cast<GtkLoop*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mu_);
      self->scheduled_ = false;
      batch.swap(self->queue_);
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }

  const std::thread::id owner_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool scheduled_ = false;                   // guarded by mu_
  bool ended_ = false;                       // guarded by mu_
};

struct View {
  GtkShell::Impl* shell = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  WindowEventHandler handler;
  std::deque<std::string> events;  // messages waiting to be delivered, in order
  bool delivering = false;
  enum class Page { Waiting, Loading, Loaded } page = Page::Waiting;
  std::optional<PhysicalPosition> last_position;
  // The last button press on the view, which a drag starts from.
  struct Press {
    int button;
    int x_root;
    int y_root;
    guint32 time;
  };
  std::optional<Press> press;
};

struct GtkShell::Impl {
  Options options;
  GtkLoop loop;
  std::unique_ptr<bridge::PageBridge> bridge;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views;  // main thread; fixed after create
  std::vector<View*> order;
  std::unique_ptr<sni::Item> tray;
  std::string tray_id;
  TrayEventHandler tray_handler;
  std::optional<PhysicalRect> positioner_rect;
  std::vector<std::function<void(int)>> exit_handlers;
  SecondInstanceHandler second_instance;
  gboolean initial_prefer_dark = FALSE;
  int exit_code = 0;
  bool exiting = false;
  bool restart = false;
  // The order the pages load in. They share one web process, whose one thread runs their scripts
  // one after another, so a page that nobody sees would stand in front of the window shown first.
  // A shown window's page loads at once; the hidden ones follow one at a time, in list order, once
  // the first shown page (`lead`) has loaded and painted, or when no window was shown in the first
  // moments. The page of a window about to be shown may lead before its window is shown
  // (`lead_shown` false); a window shown meanwhile that is not that one takes the lead from it.
  View* lead = nullptr;
  bool lead_shown = false;
  View* hidden_loading = nullptr;
  bool hidden_turn = false;
  guint quiet_start = 0;  // the timer that starts the hidden pages when nothing is shown
  // Expires with the shell, for answers that may come after it.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  View* find(std::string_view label) {
    auto it = views.find(label);
    return it == views.end() ? nullptr : it->second.get();
  }

  template <class T>
  Result<T> on_main(std::function<Result<T>()> fn) {
    return call_on_main<T>(loop, std::move(fn));
  }

  template <class T>
  Result<T> with_view(std::string_view label, std::function<Result<T>(View&)> fn) {
    return on_main<T>([this, label, &fn]() -> Result<T> {
      View* v = find(label);
      if (v == nullptr) return std::unexpected(no_window(label));
      return fn(*v);
    });
  }

  // The page side (gtk_pages.cpp).
  void serve_pages();
  void make_page(View& v, WebKitWebView* related, WebKitSettings* settings);
  void schedule_quiet_start();
  void deliver_next(View& v);
  void load_page(View& v);
  void page_shown(View& v);
  void page_prepared(View& v);
  void page_finished(View& v);
  void load_next_hidden();
  void load_hidden_once_painted(View& v);
  // The window side (gtk_shell.cpp).
  void build_view(const WindowSpec& spec, WebKitWebView* related, WebKitSettings* settings);
  void end_main_loop(int code);
};

}  // namespace movrel_desktop_lib::shell
