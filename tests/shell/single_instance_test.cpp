#include "shell/single_instance.hpp"
#include "shell/folder_lock.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/child.hpp"
#include "support/clock/fake_timing.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::shell {
namespace {

using movrel_desktop_lib::testing::eventually;
using movrel_desktop_lib::testing::FakeTiming;

std::string unique_id() { return "com.movrel.test." + std::to_string(getpid()) + "." + std::to_string(std::rand()); }

// The abstract address an instance of `id` takes.
socklen_t name_of(const std::string& id, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  const std::string name = id + ".instance." + std::to_string(getuid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirstAndEnds) {
  const auto id = unique_id();
  auto first = SingleInstance::claim(id, {"movrel-desktop"}, "/");
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);
  std::mutex mu;
  std::vector<std::pair<std::vector<std::string>, std::string>> heard;
  (*first)->listen([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(mu);
    heard.emplace_back(std::move(args), std::move(cwd));
  });

  auto second = SingleInstance::claim(id, {"movrel-desktop", "--autostarted"}, "/home/someone");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return heard.size() == 1;
  }));
  EXPECT_EQ(heard[0].first, (std::vector<std::string>{"movrel-desktop", "--autostarted"}));
  EXPECT_EQ(heard[0].second, "/home/someone");

  // Once the first instance is gone, the next launch is the instance.
  first->reset();
  auto third = SingleInstance::claim(id, {}, "/");
  ASSERT_TRUE(third);
  EXPECT_NE(*third, nullptr);
}

TEST(SingleInstance, AMalformedMessageIsIgnoredAndTheNextLaunchIsStillHeard) {
  const auto id = unique_id();
  auto first = SingleInstance::claim(id, {}, "/");
  ASSERT_TRUE(first && *first);
  std::atomic<int> heard = 0;
  (*first)->listen([&](std::vector<std::string>, std::string) { ++heard; });

  // A peer speaking nonsense gets no answer and changes nothing.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr;
  const socklen_t len = name_of(id, addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(send(fd, "{\"args\":1}", 10, 0), 10);
  shutdown(fd, SHUT_WR);
  char c = 0;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);

  auto second = SingleInstance::claim(id, {"x"}, "/");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  EXPECT_TRUE(eventually([&] { return heard == 1; }));
}

TEST(SingleInstance, APeerOfAnotherUserIsNotHeard) {
  const auto id = unique_id();
  // The credential check sees every peer as someone else.
  auto first =
      SingleInstance::claim(id, {}, "/", {.peer_uid = [](int) -> std::optional<uid_t> { return getuid() + 1; }});
  ASSERT_TRUE(first && *first);
  std::atomic<int> heard = 0;
  (*first)->listen([&](std::vector<std::string>, std::string) { ++heard; });

  auto second = SingleInstance::claim(id, {"movrel-desktop"}, "/");
  ASSERT_TRUE(second);
  ASSERT_NE(*second, nullptr);  // no answer: the foreign launch is told nothing was taken over
  EXPECT_TRUE((*second)->unclaimed());
  EXPECT_EQ(heard, 0);
}

// Anyone may bind the name first. A launch that finds someone else's listener there tells it
// nothing (not its arguments, not its folder) and starts on its own.
TEST(SingleInstance, AListenerOfAnotherUserIsHandedNothing) {
  const auto id = unique_id();
  const int squatter = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr;
  const socklen_t len = name_of(id, addr);
  ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);

  // The credential check sees the listener as someone else.
  auto launch = SingleInstance::claim(id, {"movrel-desktop", "--autostarted"}, "/home/someone",
                                      {.peer_uid = [](int) -> std::optional<uid_t> { return getuid() + 1; }});
  ASSERT_TRUE(launch && *launch);
  ASSERT_TRUE((*launch)->unclaimed());
  EXPECT_NE((*launch)->unclaimed()->message().find("another user"), std::string::npos)
      << (*launch)->unclaimed()->message();

  const int heard = accept(squatter, nullptr, nullptr);
  ASSERT_GE(heard, 0);
  char buf[256];
  EXPECT_EQ(recv(heard, buf, sizeof buf, 0), 0);  // closed without a byte
  close(heard);
  close(squatter);
}

// A peer of the same user that sends its message a byte at a time holds up no real launch: that
// launch is handed over at once instead of starting a second instance.
TEST(SingleInstance, ADrippingPeerDoesNotHoldUpALaterLaunch) {
  const auto id = unique_id();
  auto first = SingleInstance::claim(id, {}, "/");
  ASSERT_TRUE(first && *first);
  std::atomic<int> heard = 0;
  (*first)->listen([&](std::vector<std::string>, std::string) { ++heard; });

  const int drip = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr;
  const socklen_t len = name_of(id, addr);
  ASSERT_EQ(connect(drip, reinterpret_cast<sockaddr*>(&addr), len), 0);
  std::jthread dripping([drip](std::stop_token stop) {
    while (!stop.stop_requested() && send(drip, " ", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  auto second = SingleInstance::claim(id, {"movrel-desktop"}, "/");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr);
  EXPECT_TRUE(eventually([&] { return heard == 1; }));
  dripping.request_stop();
  dripping.join();
  close(drip);
}

// True when some process holds the name of `id` (probed by taking it for a moment).
bool name_is_held(const std::string& id) {
  sockaddr_un addr;
  const socklen_t len = name_of(id, addr);
  const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool held = bind(probe, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno == EADDRINUSE;
  close(probe);
  return held;
}

// A launch that finds the name held by someone it cannot tell is the instance all the same, and
// once the holder is gone it takes the name, so that later launches are handed to it.
TEST(SingleInstance, ALaunchThatCannotTellTheHolderTakesTheNameOnceFreeAndHearsLaterLaunches) {
  struct Squatter {
    const char* what;
    int backlog;       // -1: bound, never listening
    bool other_user;   // seen by the credential check as someone else
    int queued;        // connections left waiting, never accepted
  };
  const Squatter cases[] = {
      {"bound, not listening", -1, false, 0},
      {"listening as another user", 4, true, 0},
      // Its queue is full, so a connect would wait until it accepts, which it never does.
      {"never accepting, its queue full", 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = unique_id();
    sockaddr_un addr;
    const socklen_t len = name_of(id, addr);
    const int squatter = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&addr), len), 0);
    if (c.backlog >= 0) {
      ASSERT_EQ(::listen(squatter, c.backlog), 0);
    }
    std::vector<int> queued;
    for (int i = 0; i < c.queued; ++i) {
      queued.push_back(socket(AF_UNIX, SOCK_STREAM, 0));
      ASSERT_EQ(connect(queued.back(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    }
    std::atomic<bool> squatting = c.other_user;
    SingleInstance::Deps deps{.peer_uid = [&squatting](int fd) -> std::optional<uid_t> {
                                if (squatting) return getuid() + 1;
                                return SingleInstance::socket_peer_uid(fd);
                              },
                              .timing = std::make_shared<FakeTiming>()};

    auto launch = SingleInstance::claim(id, {"movrel-desktop"}, "/", deps);
    ASSERT_TRUE(launch) << launch.error().message();
    ASSERT_NE(*launch, nullptr);
    EXPECT_TRUE((*launch)->unclaimed());
    std::atomic<int> heard = 0;
    (*launch)->listen([&](std::vector<std::string>, std::string) { ++heard; });

    for (const int fd : queued) close(fd);
    close(squatter);
    squatting = false;
    ASSERT_TRUE(eventually([&] { return name_is_held(id); }));
    auto later = SingleInstance::claim(id, {"movrel-desktop"}, "/");
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(*later, nullptr);
    EXPECT_TRUE(eventually([&] { return heard == 1; }));
  }
}

// An instance on its way out lets go of the name first and of its data folder last. A launch
// meanwhile is not handed to it (it would be lost with it): it waits for the folder and goes on as
// the instance, and the launch after it is handed to it.
TEST(SingleInstance, ALaunchWhileTheInstanceQuitsGoesOnAsTheInstance) {
  const auto id = unique_id();
  const auto dir = std::filesystem::temp_directory_path() / id;
  auto quitting = SingleInstance::claim(id, {}, "/");
  ASSERT_TRUE(quitting && *quitting);
  auto quitting_folder = FolderLock::take(dir);
  ASSERT_TRUE(quitting_folder && *quitting_folder);
  std::atomic<int> heard_by_quitting = 0;
  (*quitting)->listen([&](std::vector<std::string>, std::string) { ++heard_by_quitting; });

  (*quitting)->stop_listening();
  auto launch = SingleInstance::claim(id, {"movrel-desktop"}, "/", {.timing = std::make_shared<FakeTiming>()});
  ASSERT_TRUE(launch) << launch.error().message();
  ASSERT_NE(*launch, nullptr);
  // The quitting one ends its work and lets go of the folder a few seconds later.
  FakeTiming timing;
  const auto start = timing.now_ms();
  timing.on_sleep = [&](std::uint64_t now) {
    if (now >= start + 3'000) *quitting_folder = std::nullopt;
  };
  auto folder = FolderLock::take(dir, FolderLock::kLeavingWait, timing);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(*folder);

  std::atomic<int> heard = 0;
  (*launch)->listen([&](std::vector<std::string>, std::string) { ++heard; });
  quitting->reset();
  ASSERT_TRUE(eventually([&] { return name_is_held(id); }));
  auto later = SingleInstance::claim(id, {"movrel-desktop"}, "/");
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(*later, nullptr);
  EXPECT_TRUE(eventually([&] { return heard == 1; }));
  EXPECT_EQ(heard_by_quitting, 0);
  std::filesystem::remove_all(dir);
}

// Makes `count` connections to the name of `id` as the user "nobody", one after another; true
// when all were made.
bool connect_as_another_user(const std::string& id, int count) {
  sockaddr_un addr;
  const socklen_t len = name_of(id, addr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    movrel_desktop_lib::testing::end_with_parent(parent);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    for (int i = 0; i < count; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(3);
      close(fd);
    }
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Anyone on the machine may connect to the name (it is listed in /proc/net/unix), as often as they
// like: this user's log hears of it once a minute at most, with the count.
TEST(SingleInstance, ConnectionsOfAnotherUserReachTheLogOnceAMinuteAsACount) {
  if (getuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  const auto id = unique_id();
  auto timing = std::make_shared<FakeTiming>();
  base::log::Capture log;
  auto first = SingleInstance::claim(id, {}, "/", {.timing = timing});
  ASSERT_TRUE(first && *first);
  std::atomic<int> heard = 0;
  (*first)->listen([&](std::vector<std::string>, std::string) { ++heard; });
  auto lines = [&log] {
    std::vector<std::string> texts;
    for (const auto& r : log.records()) {
      if (r.target == "movrel_desktop_lib::shell::single_instance" && r.level == base::log::Level::warn) {
        texts.push_back(r.text);
      }
    }
    return texts;
  };
  // A launch of this user, heard after every connection made before it was looked at.
  auto launch_heard = [&](int n) {
    auto later = SingleInstance::claim(id, {"movrel-desktop"}, "/");
    return later && *later == nullptr && eventually([&] { return heard == n; });
  };

  ASSERT_TRUE(connect_as_another_user(id, 500));
  ASSERT_TRUE(launch_heard(1));
  EXPECT_EQ(lines(), std::vector<std::string>{"refused 1 connection of another user"});

  timing->advance(60'000);
  ASSERT_TRUE(launch_heard(2));
  EXPECT_EQ(lines(), (std::vector<std::string>{"refused 1 connection of another user",
                                               "refused 499 connections of another user"}));
}

TEST(FolderLock, OneHolderAtATimeAndFreeAgainOnceLetGo) {
  const auto dir = std::filesystem::temp_directory_path() / unique_id();
  auto first = FolderLock::take(dir / "data");
  ASSERT_TRUE(first && *first);
  auto second = FolderLock::take(dir / "data");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // held: another instance runs on this folder
  first->reset();
  auto third = FolderLock::take(dir / "data");
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  std::filesystem::remove_all(dir);
}

// A holder is waited for up to the bound, and no longer.
TEST(FolderLock, AHeldFolderIsWaitedForUpToTheBound) {
  struct Case {
    std::optional<std::uint64_t> let_go_after_ms;
    bool taken;
    std::uint64_t waited_ms;
  };
  const Case cases[] = {{3'000, true, 3'000}, {std::nullopt, false, 10'000}};
  const auto dir = std::filesystem::temp_directory_path() / unique_id();
  for (const auto& c : cases) {
    auto holder = FolderLock::take(dir);
    ASSERT_TRUE(holder && *holder);
    FakeTiming timing;
    const auto start = timing.now_ms();
    timing.on_sleep = [&](std::uint64_t now) {
      if (c.let_go_after_ms && now >= start + *c.let_go_after_ms) *holder = std::nullopt;
    };
    auto taken = FolderLock::take(dir, FolderLock::kLeavingWait, timing);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->has_value(), c.taken);
    EXPECT_EQ(timing.now_ms() - start, c.waited_ms);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace movrel_desktop_lib::shell
