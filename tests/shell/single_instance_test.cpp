#include "shell/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace movrel_desktop_lib::shell {
namespace {

using movrel_desktop_lib::testing::eventually;

std::string unique_id() { return "com.movrel.test." + std::to_string(getpid()) + "." + std::to_string(std::rand()); }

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
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = id + ".instance." + std::to_string(getuid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())), 0);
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

}  // namespace
}  // namespace movrel_desktop_lib::shell
