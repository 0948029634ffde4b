#include "shell/gtk/sni_tray.hpp"

#include <unistd.h>

#include <atomic>

#include <gio/gio.h>

#include "base/log.hpp"

namespace movrel_desktop_lib::shell::sni {

namespace {

constexpr std::string_view kSniTarget = "movrel_desktop_lib::shell::sni";
constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

std::atomic<int> g_item_count = 0;

// The pixmap format of the protocol: ARGB32 in network byte order.
GVariant* pixmap(const image::Image& icon) {
  std::vector<guint8> argb(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", icon.width, icon.height, bytes);
  return g_variant_builder_end(&b);
}

}  // namespace

struct Item::State {
  Content content;
  std::function<void(TrayEvent)> on_event;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  std::string name;
  bool owned = false;
  bool host = false;  // a tray host (the watcher) is on the bus
  std::optional<PhysicalRect> rect;

  void signal(const char* name, GVariant* args = nullptr) {
    // Held here, so the arguments are freed also when there is no bus to send them on.
    if (args != nullptr) g_variant_ref_sink(args);
    if (bus != nullptr && object_id != 0) g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, name, args, nullptr);
    if (args != nullptr) g_variant_unref(args);
  }

  GVariant* property(const char* name) {
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(content.id.c_str());
    if (p == "Title") return g_variant_new_string(content.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmap(content.icon);
    if (p == "ToolTip") {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "", &none, content.title.c_str(), content.tooltip.c_str());
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
    if (p == "XAyatanaLabel") return g_variant_new_string(content.label.value_or("").c_str());
    if (p == "XAyatanaLabelGuide") return g_variant_new_string("");
    return nullptr;
  }

  void click(const gchar* method, GVariant* params) {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    TrayEvent e;
    e.kind = TrayEvent::Kind::Click;
    e.state = TrayEvent::ButtonState::Up;
    e.button = std::string_view(method) == "Activate"          ? TrayEvent::Button::Left
               : std::string_view(method) == "ContextMenu"     ? TrayEvent::Button::Right
                                                                : TrayEvent::Button::Middle;
    e.position = {x, y};
    // The protocol tells where the pointer was, not where the icon is: the click point stands for it.
    e.rect = PhysicalRect{{x, y}, {0, 0}};
    rect = e.rect;
    if (on_event) on_event(e);
  }

  void register_with_host() {
    if (bus == nullptr || !owned || !host) return;
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           [](GObject* source, GAsyncResult* res, gpointer) {
                             GError* error = nullptr;
                             GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                             if (out) g_variant_unref(out);
                             if (error) {
                               base::log::info(kSniTarget, "the tray host refused the icon: {}", error->message);
                               g_error_free(error);
                             }
                           },
                           nullptr);
  }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<Item::State*>(data);
  const std::string_view m = method;
  if (m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate") s->click(method, params);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                 gpointer data) {
  GVariant* v = static_cast<Item::State*>(data)->property(name);
  if (v == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

const GDBusInterfaceVTable kVtable = {on_method, on_get, nullptr, {}};

}  // namespace

Item::Item(Content content, std::function<void(TrayEvent)> on_event) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->content = std::move(content);
  s->on_event = std::move(on_event);
  GError* error = nullptr;
  s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (s->bus == nullptr) {
    base::log::info(kSniTarget, "no session bus for the tray icon, going on without it: {}", error->message);
    g_error_free(error);
    return;
  }
  s->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  s->object_id = g_dbus_connection_register_object(s->bus, kPath, s->node->interfaces[0], &kVtable, s, nullptr, &error);
  if (s->object_id == 0) {
    base::log::info(kSniTarget, "the tray icon could not be published: {}", error->message);
    g_error_free(error);
    return;
  }
  s->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_item_count);
  s->own_id = g_bus_own_name_on_connection(
      s->bus, s->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* st = static_cast<State*>(data);
        st->owned = true;
        st->register_with_host();
      },
      [](GDBusConnection*, const gchar* name, gpointer data) {
        static_cast<State*>(data)->owned = false;
        base::log::info(kSniTarget, "the tray icon's bus name {} is not ours", name);
      },
      s, nullptr);
  s->watch_id = g_bus_watch_name_on_connection(
      s->bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* st = static_cast<State*>(data);
        st->host = true;
        st->register_with_host();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<State*>(data)->host = false;
        base::log::info(kSniTarget, "no tray host on the session bus; the icon appears when one does");
      },
      s, nullptr);
}

Item::~Item() {
  State* s = state_.get();
  if (s->watch_id) g_bus_unwatch_name(s->watch_id);
  if (s->own_id) g_bus_unown_name(s->own_id);
  if (s->object_id) g_dbus_connection_unregister_object(s->bus, s->object_id);
  if (s->node) g_dbus_node_info_unref(s->node);
  if (s->bus) g_object_unref(s->bus);
}

void Item::set_icon(image::Image icon) {
  state_->content.icon = std::move(icon);
  state_->signal("NewIcon");
}

void Item::set_tooltip(std::string tooltip) {
  state_->content.tooltip = std::move(tooltip);
  state_->signal("NewToolTip");
}

void Item::set_label(std::optional<std::string> label) {
  state_->content.label = std::move(label);
  state_->signal("XAyatanaNewLabel", g_variant_new("(ss)", state_->content.label.value_or("").c_str(), ""));
}

std::optional<std::string> Item::bus_name() const {
  if (!state_->owned) return std::nullopt;
  return state_->name;
}

std::optional<PhysicalRect> Item::last_rect() const { return state_->rect; }

}  // namespace movrel_desktop_lib::shell::sni
