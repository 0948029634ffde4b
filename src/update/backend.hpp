#pragma once
// The update backend: check, download and install over the shell's updater. It keeps the update
// the last check offered and the package downloaded for it, and installs only a package
// downloaded for the offered version. Owned by the update driver and used by one operation at a
// time; error texts may name addresses, so the driver passes them through without_urls.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/rt.hpp"
#include "update/plugin/plugin.hpp"

namespace movrel_desktop_lib::update {

template <class T>
using BackendResult = std::expected<T, std::string>;

class UpdateBackend {
 public:
  virtual ~UpdateBackend() = default;
  // The offered version, or nothing when no newer version is offered.
  virtual base::rt::Task<BackendResult<std::optional<std::string>>> check() = 0;
  virtual base::rt::Task<BackendResult<void>> download() = 0;
  // On success the package is installed and a restart has been requested.
  virtual base::rt::Task<BackendResult<void>> install() = 0;
};

class PluginBackend final : public UpdateBackend {
 public:
  explicit PluginBackend(std::shared_ptr<plugin::ShellHooks> app) : app_(std::move(app)) {}

  base::rt::Task<BackendResult<std::optional<std::string>>> check() override;
  base::rt::Task<BackendResult<void>> download() override;
  base::rt::Task<BackendResult<void>> install() override;

  // The blocking part of the install: verifies the bytes once more, then installs them.
  static BackendResult<void> install_blocking(plugin::ShellHooks& app, plugin::Offer offer,
                                              std::shared_ptr<const std::string> bytes);

 private:
  base::rt::Task<BackendResult<void>> install_once();

  std::shared_ptr<plugin::ShellHooks> app_;
  std::optional<plugin::Offer> offered_;
  std::optional<std::pair<std::string, std::shared_ptr<const std::string>>> downloaded_;
};

}  // namespace movrel_desktop_lib::update
