#include "shell/single_instance.hpp"
#include "shell/folder_lock.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace movrel_desktop_lib::shell {
namespace {

using movrel_desktop_lib::testing::eventually;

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
  auto first = SingleInstance::claim(id, {}, "/", [](int) -> std::optional<uid_t> { return getuid() + 1; });
  ASSERT_TRUE(first && *first);
  std::atomic<int> heard = 0;
  (*first)->listen([&](std::vector<std::string>, std::string) { ++heard; });

  auto second = SingleInstance::claim(id, {"movrel-desktop"}, "/");
  ASSERT_FALSE(second);  // no answer: the foreign launch is told nothing was taken over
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
                                      [](int) -> std::optional<uid_t> { return getuid() + 1; });
  ASSERT_FALSE(launch);
  EXPECT_NE(launch.error().message().find("another user"), std::string::npos) << launch.error().message();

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

}  // namespace
}  // namespace movrel_desktop_lib::shell
