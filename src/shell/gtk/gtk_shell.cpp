#include "shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <cmath>
#include <future>

#include <gdk/gdkx.h>

#include "platform/opener/opener.hpp"
#include "shell/autostart.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/positioner/positioner.hpp"
#include "shell/config.hpp"
#include "shell/resources.hpp"
#include "shell_config/shell_config.hpp"

namespace movrel_desktop_lib::shell {

namespace {

std::int32_t clamp32(double v) {
  if (!(v == v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}
std::uint32_t clampu32(double v) {
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::round(v), 4294967295.0));
}

PhysicalRect physical(const GdkRectangle& r, int scale) {
  return {{clamp32(static_cast<double>(r.x) * scale), clamp32(static_cast<double>(r.y) * scale)},
          {clampu32(static_cast<double>(r.width) * scale), clampu32(static_cast<double>(r.height) * scale)}};
}

Monitor monitor_info(GdkMonitor* m) {
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model != nullptr ? model : "", physical(geometry, scale), physical(work, scale),
                 static_cast<double>(scale)};
}

// Not resizable by the user, but by us: the size is pinned with equal minimum and maximum hints,
// because a window GTK itself marks not resizable takes its page's natural size instead.
void pin_size(GtkWindow* w, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(w, width, height);
}

// A window property of 32-bit items as GDK hands it over (one long each), or empty.
std::vector<long> long_property(GdkWindow* gw, const char* name, GdkAtom type) {
  GdkAtom actual = GDK_NONE;
  gint format = 0;
  gint bytes = 0;
  guchar* data = nullptr;
  std::vector<long> out;
  if (gdk_property_get(gw, gdk_atom_intern(name, FALSE), type, 0, 4096, FALSE, &actual, &format, &bytes, &data) &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + static_cast<std::size_t>(bytes) / sizeof(long));
  }
  g_free(data);
  return out;
}

// ---- a window's own signals ----
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  if (auto handler = v->handler) handler(event);
  // Never destroyed: the page must live as long as the process.
  if (!event.close_prevented()) gtk_widget_hide(v->window);
  return TRUE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  WindowEvent event(WindowEvent::Kind::FocusLost);
  if (auto handler = v->handler) handler(event);
  return FALSE;
}

// What the window manager may offer on the window (its title bar's buttons, its window menu), in
// the Motif hints most X11 window managers read. A close always stays: the app turns it into a hide.
// Openbox takes only moving and resizing from these hints and keeps its minimise button regardless.
void tell_allowed_functions(GtkWidget* widget, gpointer data) {
  const WindowSpec& spec = static_cast<View*>(data)->spec;
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (spec.resizable) functions |= GDK_FUNC_RESIZE;
  if (spec.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (spec.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* v = static_cast<View*>(data);
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalPosition now{clamp32(static_cast<double>(x) * scale), clamp32(static_cast<double>(y) * scale)};
  if (v->last_position == now) return FALSE;
  v->last_position = now;
  WindowEvent event(WindowEvent::Kind::Moved, now);
  if (auto handler = v->handler) handler(event);
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  static_cast<View*>(data)->press =
      View::Press{static_cast<int>(e->button), static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time};
  return FALSE;
}

}  // namespace

void GtkShell::Impl::build_view(const WindowSpec& spec, WebKitWebView* related, WebKitSettings* settings) {
  auto v = std::make_unique<View>();
  v->shell = this;
  v->spec = spec;
  make_page(*v, related, settings);
  g_signal_connect(v->web, "button-press-event", G_CALLBACK(on_press), v.get());

  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  v->window = GTK_WIDGET(w);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_decorated(w, spec.decorations);
  gtk_window_set_keep_above(w, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, spec.skip_taskbar);
  gtk_window_set_accept_focus(w, spec.focusable);
  gtk_window_set_focus_on_map(w, spec.focusable && spec.focus);
  if (!spec.decorations) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (spec.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(w, static_cast<int>(spec.size.width), static_cast<int>(spec.size.height));
  if (!spec.resizable) pin_size(w, static_cast<int>(spec.size.width), static_cast<int>(spec.size.height));
  if (options.window_icon && !options.window_icon->rgba.empty()) {
    const auto& icon = *options.window_icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v->web));
  gtk_widget_show(GTK_WIDGET(v->web));  // the window itself stays hidden until shown
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), v.get());
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus_out), v.get());
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), v.get());
  g_signal_connect_after(w, "realize", G_CALLBACK(tell_allowed_functions), v.get());
  order.push_back(v.get());
  views.emplace(spec.label, std::move(v));
}

void GtkShell::Impl::end_main_loop(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  auto handlers = exit_handlers;
  for (auto& h : handlers) h(code);
  loop.end();
  gtk_main_quit();
}

// ---- creation ----
GtkShell::Options GtkShell::options_for(std::shared_ptr<const shell_config::ShellContext> context) {
  Options o;
  o.windows = window_specs(context->config);
  o.authority = context->authority;
  o.product_name = context->config.product_name;
  o.app_id = context->config.identifier;
  const auto& icon = context->default_window_icon;
  o.window_icon = image::Image{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
  // Links (the sign-in page, the website) go to the user's browser.
  o.opener = std::make_shared<platform::opener::XdgOpener>();
  o.responder = [context](std::string_view path) {
    auto r = web_assets::respond(*context->assets, context->config.app.security.csp, path);
    PageResponse page{r.status, "application/octet-stream", {}, std::string(r.body.begin(), r.body.end())};
    for (auto& [name, value] : r.headers) {
      if (name == "Content-Type") {
        page.content_type = value;
      } else {
        page.headers.emplace_back(name, value);
      }
    }
    return page;
  };
  return o;
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(Options options) {
  // Absolute placement of the tray, ask and badge windows needs X11; Wayland forbids it.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(platform("cannot open the X display"));
  auto impl = std::make_unique<Impl>();
  Impl* self = impl.get();
  impl->options = std::move(options);
  impl->bridge = std::make_unique<bridge::PageBridge>(bridge::PageBridge::Hooks{
      .authority = impl->options.authority,
      .is_visible = [self](std::string_view label) -> Result<bool> {
        View* v = self->find(label);
        if (v == nullptr) return std::unexpected(no_window(label));
        return static_cast<bool>(gtk_widget_get_visible(v->window));
      },
      .start_dragging = [self](std::string_view label) -> Result<void> {
        View* v = self->find(label);
        if (v == nullptr) return std::unexpected(no_window(label));
        if (!v->press) return std::unexpected(platform("no button press to drag with"));
        gtk_window_begin_move_drag(GTK_WINDOW(v->window), v->press->button, v->press->x_root, v->press->y_root,
                                   v->press->time);
        return {};
      },
  });
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &impl->initial_prefer_dark, nullptr);

  self->serve_pages();

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, impl->options.developer_extras);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  WebKitWebView* first = nullptr;
  for (const auto& spec : impl->options.windows) {
    impl->build_view(spec, first, settings);
    if (first == nullptr) first = impl->order.front()->web;
  }
  g_object_unref(settings);
  self->schedule_quiet_start();
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  impl_->loop.end();
  if (impl_->quiet_start != 0) g_source_remove(impl_->quiet_start);
  impl_->tray.reset();
  for (View* v : impl_->order) gtk_widget_destroy(v->window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// ---- windows ----
bool GtkShell::has_window(std::string_view label) { return impl_->views.contains(label); }

Result<void> GtkShell::show(std::string_view label) {
  return impl_->with_view<void>(label, [](View& v) -> Result<void> {
    v.shell->page_shown(v);
    gtk_widget_show(v.window);
    return {};
  });
}

Result<void> GtkShell::prepare(std::string_view label) {
  return impl_->with_view<void>(label, [](View& v) -> Result<void> {
    v.shell->page_prepared(v);
    return {};
  });
}

Result<void> GtkShell::hide(std::string_view label) {
  return impl_->with_view<void>(label, [](View& v) -> Result<void> {
    gtk_widget_hide(v.window);
    return {};
  });
}

Result<void> GtkShell::focus(std::string_view label) {
  return impl_->with_view<void>(label, [](View& v) -> Result<void> {
    if (v.spec.focusable && gtk_widget_get_visible(v.window)) gtk_window_present(GTK_WINDOW(v.window));
    return {};
  });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
  return impl_->with_view<bool>(label, [](View& v) -> Result<bool> { return gtk_widget_get_visible(v.window) != 0; });
}

Result<void> GtkShell::set_size(std::string_view label, LogicalSize size) {
  return impl_->with_view<void>(label, [size](View& v) -> Result<void> {
    double height = size.height;
    if (v.spec.max_height) height = std::min(height, *v.spec.max_height);
    const int w = std::max(1, clamp32(size.width));
    const int h = std::max(1, clamp32(height));
    if (v.spec.resizable) {
      gtk_window_resize(GTK_WINDOW(v.window), w, h);
    } else {
      pin_size(GTK_WINDOW(v.window), w, h);
    }
    return {};
  });
}

Result<void> GtkShell::set_position(std::string_view label, PhysicalPosition p) {
  return impl_->with_view<void>(label, [p](View& v) -> Result<void> {
    const int scale = gtk_widget_get_scale_factor(v.window);
    gtk_window_move(GTK_WINDOW(v.window), p.x / scale, p.y / scale);
    return {};
  });
}

Result<PhysicalSize> GtkShell::outer_size(std::string_view label) {
  return impl_->with_view<PhysicalSize>(label, [](View& v) -> Result<PhysicalSize> {
    const int scale = gtk_widget_get_scale_factor(v.window);
    GdkWindow* gw = gtk_widget_get_window(v.window);
    if (gw != nullptr && gtk_widget_get_visible(v.window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gw, &frame);
      return PhysicalSize{clampu32(static_cast<double>(frame.width) * scale),
                          clampu32(static_cast<double>(frame.height) * scale)};
    }
    int w = 0;
    int h = 0;
    gtk_window_get_size(GTK_WINDOW(v.window), &w, &h);
    return PhysicalSize{clampu32(static_cast<double>(w) * scale), clampu32(static_cast<double>(h) * scale)};
  });
}

Result<std::optional<Monitor>> GtkShell::current_monitor(std::string_view label) {
  return impl_->with_view<std::optional<Monitor>>(label, [](View& v) -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gw = gtk_widget_get_window(v.window);
    GdkMonitor* m = nullptr;
    if (gw != nullptr) {
      m = gdk_display_get_monitor_at_window(display, gw);
    } else {
      int x = 0;
      int y = 0;
      gtk_window_get_position(GTK_WINDOW(v.window), &x, &y);
      m = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (m == nullptr) return std::nullopt;
    return monitor_info(m);
  });
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
  return impl_->on_main<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // An X server without a primary output (Xvfb) still has a first one.
    if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (m == nullptr) return std::nullopt;
    return monitor_info(m);
  });
}

Result<std::vector<Monitor>> GtkShell::monitors() {
  return impl_->on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
  });
}

Result<void> GtkShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  return impl_->with_view<void>(label, [&handler](View& v) -> Result<void> {
    v.handler = chain(std::move(v.handler), std::move(handler));
    return {};
  });
}

Result<void> GtkShell::set_theme(Theme theme) {
  return impl_->on_main<void>([this, theme]() -> Result<void> {
    const gboolean dark = theme == Theme::System ? impl_->initial_prefer_dark : theme == Theme::Dark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return {};
  });
}

// ---- main thread ----
Result<void> GtkShell::post(std::function<void()> fn) {
  if (!impl_->loop.post(std::move(fn))) return std::unexpected(ShellError{ShellError::Kind::NotRunning, {}});
  return {};
}

bool GtkShell::on_main_thread() const { return impl_->loop.on_main(); }

// ---- tray ----
Result<void> GtkShell::create_tray(TrayOptions options, TrayEventHandler handler) {
  return impl_->on_main<void>([this, &options, &handler]() -> Result<void> {
    auto icon = image::decode(options.icon_png);
    if (!icon) return std::unexpected(icon.error());
    impl_->tray_id = options.id;
    impl_->tray_handler = std::move(handler);
    impl_->tray = std::make_unique<sni::Item>(
        sni::Item::Content{options.id, impl_->options.product_name, std::move(*icon), options.tooltip, std::nullopt},
        [impl = impl_.get()](TrayEvent e) {
          if (auto h = impl->tray_handler) h(e);
        });
    return {};
  });
}

bool GtkShell::has_tray(std::string_view id) {
  return impl_->on_main<bool>([this, id]() -> Result<bool> { return impl_->tray && impl_->tray_id == id; }).value_or(false);
}

namespace {
template <class F>
Result<void> with_tray(GtkShell::Impl& impl, std::string_view id, F&& fn) {
  return impl.on_main<void>([&impl, id, &fn]() -> Result<void> {
    if (!impl.tray || impl.tray_id != id) return std::unexpected(ShellError{ShellError::Kind::NoTray, std::string(id)});
    return fn(*impl.tray);
  });
}
}  // namespace

Result<void> GtkShell::set_tray_icon(std::string_view id, std::string_view png) {
  return with_tray(*impl_, id, [png](sni::Item& item) -> Result<void> {
    auto icon = image::decode(png);
    if (!icon) return std::unexpected(icon.error());
    item.set_icon(std::move(*icon));
    return {};
  });
}

Result<void> GtkShell::set_tray_icon_as_template(std::string_view id, bool) {
  // Tray hosts on Linux draw icons as they are: nothing to change.
  return with_tray(*impl_, id, [](sni::Item&) -> Result<void> { return {}; });
}

Result<void> GtkShell::set_tray_tooltip(std::string_view id, std::string_view text) {
  return with_tray(*impl_, id, [text](sni::Item& item) -> Result<void> {
    item.set_tooltip(std::string(text));
    return {};
  });
}

Result<void> GtkShell::set_tray_title(std::string_view id, std::optional<std::string_view> title) {
  return with_tray(*impl_, id, [title](sni::Item& item) -> Result<void> {
    item.set_label(title ? std::optional<std::string>(*title) : std::nullopt);
    return {};
  });
}

Result<std::optional<PhysicalRect>> GtkShell::tray_rect(std::string_view id) {
  return impl_->on_main<std::optional<PhysicalRect>>([this, id]() -> Result<std::optional<PhysicalRect>> {
    if (!impl_->tray || impl_->tray_id != id) return std::unexpected(ShellError{ShellError::Kind::NoTray, std::string(id)});
    return impl_->tray->last_rect();
  });
}

std::optional<std::string> GtkShell::tray_bus_name() {
  return impl_->on_main<std::optional<std::string>>([this]() -> Result<std::optional<std::string>> {
    if (!impl_->tray) return std::nullopt;
    return impl_->tray->bus_name();
  }).value_or(std::nullopt);
}

void GtkShell::positioner_tray_event(PhysicalRect icon) {
  (void)impl_->on_main<void>([this, icon]() -> Result<void> {
    impl_->positioner_rect = icon;
    return {};
  });
}

Result<PhysicalPosition> GtkShell::tray_center_position(std::string_view label) {
  std::optional<PhysicalRect> icon;
  (void)impl_->on_main<void>([this, &icon]() -> Result<void> {
    icon = impl_->positioner_rect;
    return {};
  });
  if (!icon) return std::unexpected(platform("the tray icon's position is not known yet"));
  auto size = outer_size(label);
  if (!size) return std::unexpected(size.error());
  auto all = monitors();
  std::optional<Monitor> on;
  if (all) {
    for (const auto& m : *all) {
      const auto& f = m.frame;
      if (icon->position.x >= f.position.x && icon->position.y >= f.position.y &&
          icon->position.x < static_cast<std::int64_t>(f.position.x) + f.size.width &&
          icon->position.y < static_cast<std::int64_t>(f.position.y) + f.size.height) {
        on = m;
      }
    }
  }
  return positioner::tray_center(*icon, *size, on);
}

// ---- the rest of the platform ----
void GtkShell::on_second_instance(SecondInstanceHandler handler) {
  (void)impl_->on_main<void>([this, &handler]() -> Result<void> {
    impl_->second_instance = std::move(handler);
    return {};
  });
}

void GtkShell::second_launch(std::vector<std::string> args, std::string cwd) {
  (void)impl_->loop.post([impl = impl_.get(), args = std::move(args), cwd = std::move(cwd)]() mutable {
    if (auto handler = impl->second_instance) handler(std::move(args), std::move(cwd));
  });
}

namespace {
std::filesystem::path autostart_dir(const GtkShell::Options& o) {
  return o.autostart_dir.empty() ? autostart::default_dir() : o.autostart_dir;
}
}  // namespace

Result<bool> GtkShell::autostart_enabled() { return autostart::enabled(autostart_dir(impl_->options), impl_->options.app_id); }

Result<void> GtkShell::enable_autostart() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(platform("the program's path is unknown: " + ec.message()));
  return autostart::enable(autostart_dir(impl_->options), impl_->options.app_id, impl_->options.product_name, exe);
}

Result<void> GtkShell::disable_autostart() { return autostart::disable(autostart_dir(impl_->options), impl_->options.app_id); }

Result<void> GtkShell::open_url(std::string_view url) {
  if (!impl_->options.opener) return std::unexpected(platform("no way to open addresses"));
  auto opened = impl_->options.opener->open_url(url);
  if (!opened) return std::unexpected(platform(opened.error()));
  return {};
}

Result<std::filesystem::path> GtkShell::resource_path(std::string_view relative) {
  return find_resource(impl_->options.resource_dir.empty() ? default_resource_dir() : impl_->options.resource_dir,
                       relative);
}

// ---- lifetime ----
void GtkShell::on_exit_requested(std::function<void(int code)> handler) {
  (void)impl_->on_main<void>([this, &handler]() -> Result<void> {
    impl_->exit_handlers.push_back(std::move(handler));
    return {};
  });
}

void GtkShell::exit(int code) {
  if (impl_->loop.on_main()) return impl_->end_main_loop(code);
  (void)impl_->loop.post([impl = impl_.get(), code] { impl->end_main_loop(code); });
}

void GtkShell::restart() {
  (void)impl_->loop.post([impl = impl_.get()] {
    impl->restart = true;
    impl->end_main_loop(0);
  });
}

bool GtkShell::restart_asked() const { return impl_->restart; }

int GtkShell::run() {
  if (!impl_->loop.ended()) gtk_main();
  return impl_->exit_code;
}

// ---- checks ----
Result<std::string> GtkShell::evaluate(std::string_view label, std::string_view script) {
  using Answer = std::promise<Result<std::string>>;
  auto answer = std::make_shared<Answer>();
  auto done = answer->get_future();
  auto started = impl_->with_view<void>(label, [&script, answer](View& v) mutable -> Result<void> {
    auto* keep = new std::shared_ptr<Answer>(std::move(answer));
    webkit_web_view_call_async_javascript_function(
        v.web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*held)->set_value(std::unexpected(platform(error != nullptr ? error->message : "no value")));
            if (error) g_error_free(error);
            return;
          }
          gchar* json = jsc_value_to_json(value, 0);
          (*held)->set_value(std::string(json != nullptr ? json : "null"));
          g_free(json);
          g_object_unref(value);
        },
        keep);
    return {};
  });
  if (!started) return std::unexpected(started.error());
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::unexpected(platform("no answer"));
  return done.get();
}

Result<void> GtkShell::snapshot_png(std::string_view label, const std::filesystem::path& file) {
  using Answer = std::promise<Result<void>>;
  auto answer = std::make_shared<Answer>();
  auto done = answer->get_future();
  struct Job {
    std::shared_ptr<Answer> answer;
    std::string file;
  };
  auto started = impl_->with_view<void>(label, [&file, answer](View& v) mutable -> Result<void> {
    webkit_web_view_get_snapshot(
        v.web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            job->answer->set_value(std::unexpected(platform(error != nullptr ? error->message : "no snapshot")));
            if (error) g_error_free(error);
            return;
          }
          const auto status = cairo_surface_write_to_png(surface, job->file.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) {
            job->answer->set_value(std::unexpected(platform(cairo_status_to_string(status))));
          } else {
            job->answer->set_value({});
          }
        },
        new Job{std::move(answer), file.string()});
    return {};
  });
  if (!started) return std::unexpected(started.error());
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::unexpected(platform("no snapshot"));
  return done.get();
}

Result<void> GtkShell::load_uri(std::string_view label, std::string_view uri) {
  return impl_->with_view<void>(label, [uri](View& v) -> Result<void> {
    // The page asked for here takes the place of the app's own, which is then not loaded over it.
    if (v.page == View::Page::Waiting) v.page = View::Page::Loading;
    webkit_web_view_load_uri(v.web, std::string(uri).c_str());
    return {};
  });
}

Result<bool> GtkShell::page_loaded(std::string_view label) {
  return impl_->with_view<bool>(label, [](View& v) -> Result<bool> { return v.page == View::Page::Loaded; });
}

Result<std::string> GtkShell::current_uri(std::string_view label) {
  return impl_->with_view<std::string>(label, [](View& v) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(v.web);
    return std::string(uri != nullptr ? uri : "");
  });
}

Result<GtkShell::Flags> GtkShell::flags(std::string_view label) {
  return impl_->with_view<Flags>(label, [](View& v) -> Result<Flags> {
    GtkWindow* w = GTK_WINDOW(v.window);
    Flags f;
    f.decorated = gtk_window_get_decorated(w);
    // Only the window manager sets the state, once the window is mapped.
    GdkWindow* gw = gtk_widget_get_window(v.window);
    f.keep_above = gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ABOVE) != 0;
    f.skip_taskbar = gtk_window_get_skip_taskbar_hint(w);
    f.accept_focus = gtk_window_get_accept_focus(w);
    f.focus_on_map = gtk_window_get_focus_on_map(w);
    f.title = gtk_window_get_title(w) != nullptr ? gtk_window_get_title(w) : "";
    f.has_icon = gtk_window_get_icon(w) != nullptr;
    if (gw == nullptr) return f;
    const GdkAtom motif = gdk_atom_intern_static_string("_MOTIF_WM_HINTS");
    if (const auto hints = long_property(gw, "_MOTIF_WM_HINTS", motif); hints.size() >= 2 && (hints[0] & 1) != 0) {
      f.wm_functions = static_cast<int>(hints[1]);
    }
    // GDK hands atoms over as its own atoms, one pointer each.
    for (const long atom : long_property(gw, "_NET_WM_ALLOWED_ACTIONS", GDK_SELECTION_TYPE_ATOM)) {
      gchar* name = gdk_atom_name(reinterpret_cast<GdkAtom>(atom));
      f.allowed_actions.emplace_back(name);
      g_free(name);
    }
    return f;
  });
}

}  // namespace movrel_desktop_lib::shell
