#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/power/source.hpp"

namespace movrel_desktop_lib::platform::power {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

struct Subscriber {
  PowerSource::Handler handler;
  std::optional<std::string> owner;  // logind's unique name; touched only on the watching thread
};

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
  auto* sub = static_cast<Subscriber*>(data);
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (std::string_view(name) != kLogind) return;
  if (new_owner && *new_owner) {
    sub->owner = new_owner;
  } else {
    sub->owner.reset();
  }
}

void on_prepare_for_sleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer data) {
  auto* sub = static_cast<Subscriber*>(data);
  if (!sender || !sub->owner || *sub->owner != sender) return;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean going = FALSE;
  g_variant_get(params, "(b)", &going);
  sub->handler(going ? Change::WillSleep : Change::DidWake);
}

std::optional<std::string> current_owner(GDBusConnection* conn) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kLogind),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);  // no owner yet: logind may come later
    return std::nullopt;
  }
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

class LogindSource final : public PowerSource {
 public:
  explicit LogindSource(std::optional<std::string> address) : address_(std::move(address)) {}

  std::expected<void, PowerError> watch(Handler on_change, std::function<void()> ready,
                                        std::stop_token stop) override {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    auto result = watch_on(ctx, std::move(on_change), std::move(ready), stop);
    while (g_main_context_pending(ctx)) g_main_context_iteration(ctx, FALSE);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return result;
  }

 private:
  std::expected<void, PowerError> watch_on(GMainContext* ctx, Handler on_change, std::function<void()> ready,
                                           std::stop_token stop) {
    GError* error = nullptr;
    std::string address;
    if (address_) {
      address = *address_;
    } else {
      gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
      if (!found) return std::unexpected(PowerError{"no system bus: " + take_error(error)});
      address = found;
      g_free(found);
    }
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!conn) return std::unexpected(PowerError{"the system bus could not be reached: " + take_error(error)});
    g_dbus_connection_set_exit_on_close(conn, FALSE);

    Subscriber sub{std::move(on_change), std::nullopt};
    const guint owner_id = g_dbus_connection_signal_subscribe(
        conn, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kLogind,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &sub, nullptr);
    // No sender filter here: the sender is checked against the owner we track, whatever the bus routes.
    const guint sleep_id = g_dbus_connection_signal_subscribe(
        conn, nullptr, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, &sub, nullptr);
    sub.owner = current_owner(conn);

    {
      std::stop_callback wake_loop(stop, [ctx] { g_main_context_wakeup(ctx); });
      ready();
      while (!stop.stop_requested()) g_main_context_iteration(ctx, TRUE);
    }

    g_dbus_connection_signal_unsubscribe(conn, sleep_id);
    g_dbus_connection_signal_unsubscribe(conn, owner_id);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return {};
  }

  std::optional<std::string> address_;
};

}  // namespace

std::shared_ptr<PowerSource> logind_source(std::optional<std::string> address) {
  return std::make_shared<LogindSource>(std::move(address));
}

}  // namespace movrel_desktop_lib::platform::power
