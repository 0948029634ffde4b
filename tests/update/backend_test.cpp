// The backend's bookkeeping between check, download and install, over a fake updater.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/log.hpp"
#include "base/rt.hpp"
#include "update/backend.hpp"
#include "update/schedule.hpp"

namespace movrel_desktop_lib::update {
namespace {

using plugin::Offer;
using plugin::UpdateError;

struct FakeUpdater final : plugin::UpdaterPlugin {
  std::optional<Offer> offer;
  int downloads = 0;
  int installs = 0;
  std::expected<std::optional<Offer>, UpdateError> check() override { return offer; }
  std::expected<std::string, UpdateError> download(const Offer& o) override {
    ++downloads;
    return "bytes of " + o.version;
  }
  std::expected<void, UpdateError> verify(const Offer& o, std::string_view bytes) override {
    if (bytes != "bytes of " + o.version) return std::unexpected(UpdateError{"bad signature"});
    return {};
  }
  std::expected<void, UpdateError> install(const Offer&, std::string_view) override {
    ++installs;
    return {};
  }
};

struct FakeShell final : plugin::ShellHooks {
  std::shared_ptr<FakeUpdater> updater_ = std::make_shared<FakeUpdater>();
  std::optional<UpdateError> register_error;
  int restarts = 0;
  std::expected<void, UpdateError> register_updater() override {
    if (register_error) return std::unexpected(*register_error);
    return {};
  }
  void restart() override { ++restarts; }
  std::expected<std::shared_ptr<plugin::UpdaterPlugin>, UpdateError> updater() override { return updater_; }
};

Offer offer(std::string v) { return Offer{std::move(v), "https://feed.example/p", "sig"}; }

TEST(PluginBackend, InstallsOnlyThePackageOfTheOfferedVersion) {
  base::rt::Runtime rt;
  auto shell = std::make_shared<FakeShell>();
  PluginBackend backend(shell);
  auto& up = *shell->updater_;

  EXPECT_EQ(rt.block_on(backend.download()).error(), "no update was found");
  EXPECT_EQ(rt.block_on(backend.install()).error(), "no update was found");

  up.offer = offer("1.0.9");
  EXPECT_EQ(rt.block_on(backend.check()).value(), std::optional<std::string>("1.0.9"));
  EXPECT_EQ(rt.block_on(backend.install()).error(), "nothing was downloaded");
  EXPECT_EQ(rt.block_on(backend.download()).error(), "no update was found");  // the failed install forgot it

  ASSERT_TRUE(rt.block_on(backend.check()));
  ASSERT_TRUE(rt.block_on(backend.download()));
  ASSERT_TRUE(rt.block_on(backend.download()));  // the same version: no second download
  EXPECT_EQ(up.downloads, 1);

  // Nothing newer leaves the stored update as it was.
  up.offer.reset();
  EXPECT_EQ(rt.block_on(backend.check()).value(), std::optional<std::string>());
  up.offer = offer("1.0.10");
  ASSERT_TRUE(rt.block_on(backend.check()));
  EXPECT_EQ(rt.block_on(backend.install()).error(), "the downloaded update is not the one the feed names");
  EXPECT_EQ(rt.block_on(backend.download()).error(), "no update was found");  // both were forgotten
  EXPECT_EQ(up.installs, 0);

  ASSERT_TRUE(rt.block_on(backend.check()));
  ASSERT_TRUE(rt.block_on(backend.download()));
  ASSERT_TRUE(rt.block_on(backend.install()));
  EXPECT_EQ(up.installs, 1);
  EXPECT_EQ(shell->restarts, 1);
}

TEST(Schedule, UpdatesAreOffWithoutAKeyEndpointsOrARegisteredUpdater) {
  base::log::Capture log;
  base::rt::Runtime rt;
  auto shell = std::make_shared<FakeShell>();
  auto deps = [&](std::string key, std::vector<std::string> endpoints) {
    ScheduleDeps d;
    d.settings.pubkey = std::move(key);
    d.settings.endpoints = std::move(endpoints);
    d.settings.version = "1.0.8";
    d.app = shell;
    d.gate = open_gate();
    d.runtime = &rt;
    return d;
  };
  // A minisign public key ("Ed", a key id and 32 bytes).
  const std::string key = "RWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJico";
  EXPECT_FALSE(schedule(deps(" \t", {"https://feed.example/m.json"})));
  EXPECT_FALSE(schedule(deps(key, {})));
  EXPECT_TRUE(log.has("updates are off: this build has no update key", "movrel_desktop_lib::update"));

  // A key that is not one: the updater cannot start, and nothing was registered.
  log.clear();
  shell->register_error = UpdateError{"registered"};
  EXPECT_FALSE(schedule(deps("RWQkey", {"https://feed.example/m.json"})));
  EXPECT_TRUE(log.has("updates are off: the updater could not start: the update key is not a minisign public key"));
  EXPECT_FALSE(log.has("registered"));

  shell->register_error = UpdateError{"no updater at https://feed.example/m.json"};
  EXPECT_FALSE(schedule(deps(key, {"https://feed.example/m.json"})));
  EXPECT_TRUE(log.has("updates are off: the updater could not start: no updater at <feed>"));

  shell->register_error.reset();
  auto handle = schedule(deps(key, {"https://feed.example/m.json"}));
  ASSERT_TRUE(handle);
  EXPECT_EQ(*handle->version, "1.0.8");
  EXPECT_FALSE(handle->installing->load());
}

}  // namespace
}  // namespace movrel_desktop_lib::update
