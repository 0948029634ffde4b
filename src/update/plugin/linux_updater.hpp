#pragma once
// The updater of the Linux build: the manifest from the configured endpoints (https only), the
// package for this platform, its minisign signature checked with the configured key before the
// bytes are handed over and again before they are installed, and the install beside the running
// program (install.hpp). The signature's trusted comment must name the offered version.
//
//   auto updater = update::plugin::LinuxUpdater::create(update::plugin::build_settings(program));
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/plugin/fetch.hpp"
#include "update/plugin/minisign.hpp"
#include "update/plugin/plugin.hpp"

namespace movrel_desktop_lib::update::plugin {

struct Settings {
  std::string pubkey;                  // minisign public key, the Base64 line
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string version;                 // this build's version
  // The program the restart starts, as found at start; its folder is the one a package replaces.
  std::filesystem::path program;
  std::string platform{this_platform()};
  FetchOptions fetch;

  // Updates run only with a key that is not blank and at least one endpoint.
  bool updates_on() const;
};

// The build's settings: the key and endpoints of the build configuration, this build's version and
// `program`, the running program's file as the process found it at start. Read again later, the
// running file's path may name the folder an install moved aside.
Settings build_settings(std::filesystem::path program);

class LinuxUpdater final : public UpdaterPlugin {
 public:
  // Fails when the key is not a minisign public key.
  static std::expected<std::shared_ptr<LinuxUpdater>, UpdateError> create(Settings settings);

  std::expected<std::optional<Offer>, UpdateError> check() override;
  std::expected<std::string, UpdateError> download(const Offer& offer) override;
  std::expected<void, UpdateError> verify(const Offer& offer, std::string_view bytes) override;
  std::expected<void, UpdateError> install(const Offer& offer, std::string_view bytes) override;

 private:
  LinuxUpdater(Settings settings, minisign::PublicKey key) : settings_(std::move(settings)), key_(key) {}
  std::expected<std::optional<Offer>, UpdateError> check_endpoint(const std::string& endpoint);

  Settings settings_;
  minisign::PublicKey key_;
};

// The shell's side of the updates on Linux: every updater it makes works on the same settings, so
// one made after an install (before the restart) still names the app's folder.
class LinuxHooks final : public ShellHooks {
 public:
  LinuxHooks(Settings settings, std::function<void()> restart)
      : settings_(std::move(settings)), restart_(std::move(restart)) {}

  std::expected<void, UpdateError> register_updater() override { return {}; }
  void restart() override { restart_(); }
  std::expected<std::shared_ptr<UpdaterPlugin>, UpdateError> updater() override;

 private:
  const Settings settings_;
  const std::function<void()> restart_;
};

}  // namespace movrel_desktop_lib::update::plugin
