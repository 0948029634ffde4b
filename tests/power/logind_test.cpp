// logind's sleep signal on a private bus of our own: only the owner of logind's name is heard.
#include <gio/gio.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/thread.hpp"
#include "platform/power/source.hpp"
#include "support/eventually.hpp"

extern char** environ;

namespace movrel_desktop_lib {
namespace {

namespace fs = std::filesystem;
using platform::power::Change;
using testing::eventually;

// A message bus of its own, on a socket in a temporary folder.
class PrivateBus {
 public:
  PrivateBus() {
    // A folder no earlier run can have left a socket in.
    std::string folder = (fs::temp_directory_path() / "power-bus-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    dir_ = folder;
    address_ = "unix:path=" + (dir_ / "bus").string();
    std::string listen = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Up once a client gets in: the socket's file appears before the daemon listens on it.
  bool up() const {
    return pid_ > 0 && eventually([&] {
             GDBusConnection* probe = connect();
             if (probe == nullptr) return false;
             g_object_unref(probe);
             return true;
           });
  }
  const std::string& address() const { return address_; }

  // A client connection; null when it cannot connect.
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  fs::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

void own(GDBusConnection* conn, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
}

void prepare_for_sleep(GDBusConnection* conn, bool going) {
  ASSERT_TRUE(g_dbus_connection_emit_signal(conn, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                            "PrepareForSleep", g_variant_new("(b)", going), nullptr));
  g_dbus_connection_flush_sync(conn, nullptr, nullptr);
}

TEST(LogindSource, HearsLogindsSleepAndWakeAndNobodyElses) {
  PrivateBus bus;
  if (!bus.up()) GTEST_SKIP() << "no dbus-daemon could start here";
  GDBusConnection* logind = bus.connect();
  GDBusConnection* impostor = bus.connect();
  ASSERT_NE(logind, nullptr);
  ASSERT_NE(impostor, nullptr);
  own(logind, "org.freedesktop.login1");

  std::mutex mu;
  std::vector<Change> heard;
  bool ready = false;
  auto source = platform::power::logind_source(bus.address());
  auto thread = base::spawn_named("power-watch", [&](std::stop_token stop) {
    auto watched = source->watch(
        [&](Change c) {
          std::lock_guard lock(mu);
          heard.push_back(c);
        },
        [&] {
          std::lock_guard lock(mu);
          ready = true;
        },
        stop);
    EXPECT_TRUE(watched.has_value());
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return ready;
  }));

  prepare_for_sleep(impostor, true);
  prepare_for_sleep(logind, true);
  prepare_for_sleep(impostor, false);
  prepare_for_sleep(logind, false);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return heard.size() >= 2;
  }));
  // The impostor's second signal went out before logind's last one, so it would be here by now.
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, (std::vector<Change>{Change::WillSleep, Change::DidWake}));
  }
  thread.request_stop();
  thread.join();
  g_object_unref(impostor);
  g_object_unref(logind);
}

TEST(LogindSource, NoBusMeansTheWatchDoesNotStart) {
  auto source = platform::power::logind_source("unix:path=/nonexistent/movrel-no-bus");
  bool ready = false;
  std::stop_source never;
  auto watched = source->watch([](Change) {}, [&] { ready = true; }, never.get_token());
  ASSERT_FALSE(watched.has_value());
  EXPECT_FALSE(ready);
  EXPECT_NE(watched.error().message().find("the system bus could not be reached"), std::string::npos);
}

}  // namespace
}  // namespace movrel_desktop_lib
