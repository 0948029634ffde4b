// The real shell on a private display, window manager and session bus (see with_display). One
// shell per process, its main loop on a thread of its own; the checks drive it as the app would,
// from another thread, and wait for facts with a bound.
#include "shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own count of the bytes handed out and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "base/json.hpp"
#include "base/thread.hpp"
#include "shell/config.hpp"
#include "shell/fixtures.hpp"
#include "support/eventually.hpp"
#include "support/gtk_session.hpp"

namespace movrel_desktop_lib::shell {
namespace {

using movrel_desktop_lib::testing::eventually;

// The Motif hints' function bits, as X11 window managers read them.
constexpr int kMwmResize = 1 << 1;
constexpr int kMwmMove = 1 << 2;
constexpr int kMwmMinimize = 1 << 3;
constexpr int kMwmMaximize = 1 << 4;
constexpr int kMwmClose = 1 << 5;

// The six windows as the shell configuration makes them.
std::vector<WindowSpec> six_windows() { return window_specs(shell_config::configuration()); }

std::shared_ptr<GtkShell> g_shell;

class RealShell : public ::testing::Test {
 protected:
  static inline std::shared_ptr<GtkShell>& shell_ = g_shell;
  void SetUp() override { ASSERT_NE(shell_, nullptr); }

  static std::string eval(std::string_view label, std::string_view script) {
    return movrel_desktop_lib::testing::page_eval(*shell_, label, script);
  }
  static std::string text(std::string_view label, std::string_view script) {
    return movrel_desktop_lib::testing::page_text(*shell_, label, script);
  }
  static bool page_ready(std::string_view label) { return movrel_desktop_lib::testing::page_ready(*shell_, label); }
};

TEST_F(RealShell, SixWindowsExistHiddenWithTheirFlagsAndTheirPagesLoaded) {
  for (const auto& spec : six_windows()) {
    SCOPED_TRACE(spec.label);
    ASSERT_TRUE(shell_->has_window(spec.label));
    EXPECT_FALSE(*shell_->is_visible(spec.label));
    const auto flags = *shell_->flags(spec.label);
    EXPECT_EQ(flags.decorated, spec.decorations);
    EXPECT_EQ(flags.skip_taskbar, spec.skip_taskbar);
    EXPECT_EQ(flags.accept_focus, spec.focusable);
    EXPECT_EQ(flags.title, "Movrel");
    EXPECT_TRUE(flags.has_icon);
    // Hidden, the page has loaded all the same and knows its window.
    ASSERT_TRUE(page_ready(spec.label));
    EXPECT_EQ(eval(spec.label, "return document.getElementById('label').textContent;"), "\"" + spec.label + "\"");
    EXPECT_EQ(*shell_->current_uri(spec.label), "app://localhost/index.html");
  }
  EXPECT_FALSE(shell_->has_window("nope"));
}

TEST_F(RealShell, EachShownWindowRendersItsPage) {
  const auto dir = std::filesystem::path(std::getenv("MOVREL_BINARY_DIR")) / "shell-windows";
  std::filesystem::create_directories(dir);
  for (const auto& spec : six_windows()) {
    SCOPED_TRACE(spec.label);
    ASSERT_TRUE(shell_->show(spec.label));
    EXPECT_TRUE(*shell_->is_visible(spec.label));
    ASSERT_TRUE(eventually([&] { return eval(spec.label, "return document.body.dataset.painted === '1';") == "true"; }));
    if (spec.always_on_top) {
      EXPECT_TRUE(eventually([&] { return shell_->flags(spec.label)->keep_above; }));
    }
    {
      // The window manager is told what the window's record allows (moving and closing always).
      // Openbox, here, honours only the fixed size: it offers no maximising or resizing then, but
      // keeps its minimise button whatever it is told.
      const auto offers = [&](std::string_view action) {
        const auto actions = shell_->flags(spec.label)->allowed_actions;
        return std::ranges::find(actions, "_NET_WM_ACTION_" + std::string(action)) != actions.end();
      };
      ASSERT_TRUE(eventually([&] { return offers("CLOSE"); }));
      if (!spec.resizable && !spec.maximizable) {
        for (const auto* action : {"MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"}) EXPECT_FALSE(offers(action)) << action;
      }
      const auto functions = shell_->flags(spec.label)->wm_functions;
      ASSERT_TRUE(functions);
      EXPECT_EQ(*functions, kMwmMove | kMwmClose | (spec.resizable ? kMwmResize : 0) |
                                (spec.minimizable ? kMwmMinimize : 0) | (spec.maximizable ? kMwmMaximize : 0));
    }
    const auto png = dir / (spec.label + ".png");
    std::filesystem::remove(png);
    auto written = shell_->snapshot_png(spec.label, png);
    ASSERT_TRUE(written) << written.error().message();
    // The snapshot is the page's area: the window's size in points (scale 1 here).
    std::ifstream in(png, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto be32 = [&](int at) { return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3]; };
    EXPECT_EQ(be32(16), static_cast<int>(spec.size.width));
    EXPECT_EQ(be32(20), static_cast<int>(spec.size.height));
    ASSERT_TRUE(shell_->hide(spec.label));
    EXPECT_FALSE(*shell_->is_visible(spec.label));
  }
}

TEST_F(RealShell, SizesArePointsCappedAtTheMaximumHeightAndPositionsArePixels) {
  ASSERT_TRUE(shell_->set_size("tray", {340, 900}));
  ASSERT_TRUE(shell_->set_position("tray", {40, 30}));
  ASSERT_TRUE(shell_->show("tray"));
  EXPECT_TRUE(eventually([&] {
    auto size = shell_->outer_size("tray");
    return size && size->width == 340 && size->height == 560;
  }));
  auto monitor = shell_->primary_monitor();
  ASSERT_TRUE(monitor && *monitor);
  EXPECT_EQ((*monitor)->frame.size, (PhysicalSize{1280, 800}));
  EXPECT_EQ((*monitor)->scale_factor, 1.0);
  ASSERT_TRUE(shell_->hide("tray"));
}

TEST_F(RealShell, ThePolicyBlocksInlineScriptsAndEval) {
  ASSERT_TRUE(page_ready("settings"));
  EXPECT_EQ(eval("settings", "return window.__inline === undefined;"), "true");
  EXPECT_EQ(eval("settings", "try { window.eval('1'); return 'ran'; } catch (e) { return e.name; }"), "\"EvalError\"");
}

TEST_F(RealShell, CommandsRoundTripAndShellCommandsFollowTheGrant) {
  std::vector<std::jthread> answering;
  std::mutex mu;
  shell_->set_command_handler([&](Invocation& call) {
    if (call.name != "echo") return false;
    auto taken = std::make_shared<Invocation>(std::move(call));
    std::lock_guard lock(mu);
    answering.push_back(base::spawn_named("answer", [taken] {
      base::json::Value v = base::json::Value::object();
      v["label"] = taken->label;
      v["args"] = *base::json::parse(taken->args);
      taken->reply.ok(v);
    }));
    return true;
  });
  ASSERT_TRUE(page_ready("first-run"));
  EXPECT_EQ(text("first-run", "return JSON.stringify(await call('echo', {b: 1, a: 'x'}));"),
            R"({"label":"first-run","args":{"b":1,"a":"x"}})");
  EXPECT_EQ(eval("first-run", "try { await call('nope', {}); } catch (e) { return e.message; }"),
            R"("Command nope not found")");
  EXPECT_EQ(eval("first-run", "return await call('plugin:window|is_visible', {});"), "false");
  EXPECT_EQ(eval("first-run", "try { await call('plugin:window|show', {}); } catch (e) { return e.message; }"),
            R"("plugin:window|show not allowed on window \"first-run\"")");
  EXPECT_FALSE(*shell_->is_visible("first-run"));
  shell_->set_command_handler({});
}

TEST_F(RealShell, EventsArriveInOrderAsTheWriterWroteThem) {
  ASSERT_TRUE(page_ready("badge"));
  ASSERT_EQ(eval("badge", "return await call('plugin:event|listen', {event: 'tick', handler: 5});"), "5");
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) {
    base::json::Value payload = base::json::Value::object();
    payload["n"] = i;
    payload["text"] = "</script>\"'\u2028";
    ASSERT_TRUE(shell_->emit("tick", payload));
  }
  ASSERT_TRUE(eventually([&] { return eval("badge", "return window.__events.length;") == std::to_string(kCount); }));
  std::string expected = "[";
  for (int i = 0; i < kCount; ++i) expected += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(eval("badge", "return window.__events.map(e => e.payload.n);"), expected + "]");
  EXPECT_EQ(text("badge", "return JSON.stringify(window.__events[0]);"),
            "{\"event\":\"tick\",\"id\":5,\"payload\":{\"n\":0,\"text\":\"</script>\\\"'\u2028\"}}");
  // A page that did not subscribe gets nothing.
  EXPECT_EQ(eval("ask", "return window.__events.length;"), "0");
}

// What this process holds on its heap: the sanitizer's own count where it replaces the allocator.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST_F(RealShell, ADeliveredEventLeavesNoCopyBehind) {
  ASSERT_TRUE(page_ready("badge"));
  ASSERT_EQ(eval("badge", "return await call('plugin:event|listen', {event: 'bulk', handler: 6});"), "6");
  base::json::Value payload = base::json::Value::object();
  payload["text"] = std::string(100'000, 'x');
  const auto send = [&](int count) {
    ASSERT_EQ(eval("badge", "window.__events.length = 0; return 0;"), "0");
    for (int i = 0; i < count; ++i) ASSERT_TRUE(shell_->emit_to("badge", "bulk", payload));
    ASSERT_TRUE(eventually([&] { return eval("badge", "return window.__events.length;") == std::to_string(count); }));
  };
  send(10);  // whatever the first deliveries set up for good
  const std::size_t before = heap_in_use();
  send(200);
  const std::size_t after = heap_in_use();
  // 200 kept copies would be 20 MB.
  EXPECT_LT(after, before + 5'000'000) << "grew by " << (after - before) << " bytes";
  ASSERT_EQ(eval("badge", "window.__events.length = 0; return 0;"), "0");
}

TEST_F(RealShell, NavigationOutOfTheAppIsRefused) {
  ASSERT_TRUE(page_ready("sign-in"));
  ASSERT_TRUE(shell_->load_uri("sign-in", "https://example.com/"));
  ASSERT_TRUE(shell_->load_uri("sign-in", "file:///etc/hostname"));
  EXPECT_EQ(eval("sign-in", "location.href = 'https://example.com/'; return 'asked';"), "\"asked\"");
  EXPECT_EQ(eval("sign-in", "return window.open('https://example.com/') === null;"), "true");
  // Each refusal leaves the page as it was: it still answers, at its own address.
  ASSERT_TRUE(page_ready("sign-in"));
  EXPECT_EQ(*shell_->current_uri("sign-in"), "app://localhost/index.html");
}

TEST_F(RealShell, TheAsynchronousClipboardWorksInTheAppsScheme) {
  ASSERT_TRUE(shell_->show("settings"));
  ASSERT_TRUE(shell_->focus("settings"));
  ASSERT_TRUE(page_ready("settings"));
  EXPECT_EQ(eval("settings",
                 "await navigator.clipboard.writeText('Weekly sync, 12:00'); return await navigator.clipboard.readText();"),
            "\"Weekly sync, 12:00\"");
  ASSERT_TRUE(shell_->hide("settings"));
}

// A tray host of our own on the bus: takes the name the items look for and notes who registers.
class FakeHost {
 public:
  FakeHost() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg name='service' type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<FakeHost*>(data)->registered_.push_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~FakeHost() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  const std::vector<std::string>& registered() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return registered_;
  }
  GVariant* call(const std::string& name, const char* interface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus_, name.c_str(), "/StatusNotifierItem", interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
  }

 private:
  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::vector<std::string> registered_;
};

TEST_F(RealShell, TheTrayItemIsOnTheBusRegistersWithALateHostAndHearsClicks) {
  std::mutex mu;
  std::vector<TrayEvent> clicks;
  ASSERT_FALSE(shell_->create_tray({"movrel", "not an image", "Movrel", true}, {}));
  ASSERT_TRUE(shell_->create_tray({"movrel", testing::kTinyPng, "Movrel is idle", true}, [&](const TrayEvent& e) {
    std::lock_guard lock(mu);
    clicks.push_back(e);
  }));
  ASSERT_TRUE(eventually([&] { return shell_->tray_bus_name().has_value(); }));
  const std::string name = *shell_->tray_bus_name();

  FakeHost host;  // appears after the item
  ASSERT_TRUE(eventually([&] { return host.registered() == std::vector<std::string>{name}; }));

  GVariant* all = host.call(name, "org.freedesktop.DBus.Properties", "GetAll",
                            g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(all, nullptr);
  GVariant* props = g_variant_get_child_value(all, 0);
  auto text = [&](const char* key) {
    const gchar* v = nullptr;
    return g_variant_lookup(props, key, "&s", &v) ? std::string(v) : std::string("<none>");
  };
  EXPECT_EQ(text("Id"), "movrel");
  EXPECT_EQ(text("Title"), "Movrel");
  EXPECT_EQ(text("Status"), "Active");
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
  EXPECT_FALSE(is_menu);
  GVariant* tooltip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  ASSERT_NE(tooltip, nullptr);
  const gchar* tip = nullptr;
  g_variant_get_child(tooltip, 3, "&s", &tip);
  EXPECT_STREQ(tip, "Movrel is idle");
  GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0;
  gint32 h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  ASSERT_EQ(n, 24u);
  EXPECT_EQ((std::vector<int>{argb[0], argb[1], argb[2], argb[3]}), (std::vector<int>{255, 255, 0, 0}));
  for (GVariant* v : {bytes, pixmaps, tooltip, props, all}) g_variant_unref(v);

  for (const char* method : {"Activate", "ContextMenu"}) {
    GVariant* done = host.call(name, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 10, 20));
    ASSERT_NE(done, nullptr) << method;
    g_variant_unref(done);
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return clicks.size() == 2;
  }));
  EXPECT_EQ(clicks[0].button, TrayEvent::Button::Left);
  EXPECT_EQ(clicks[1].button, TrayEvent::Button::Right);
  EXPECT_EQ(clicks[0].state, TrayEvent::ButtonState::Up);
  EXPECT_EQ(clicks[0].position, (PhysicalPosition{10, 20}));
  EXPECT_EQ(**shell_->tray_rect("movrel"), (PhysicalRect{{10, 20}, {0, 0}}));
}

}  // namespace
}  // namespace movrel_desktop_lib::shell

int main(int argc, char** argv) {
  namespace support = movrel_desktop_lib::testing;
  ::testing::InitGoogleTest(&argc, argv);
  return support::run_beside_gtk_shell(support::stand_in_shell_options(), movrel_desktop_lib::shell::g_shell);
}
