#include "update/backend.hpp"

namespace movrel_desktop_lib::update {

namespace {

using plugin::Offer;

BackendResult<std::optional<Offer>> check_blocking(plugin::ShellHooks& app) {
  auto updater = app.updater();
  if (!updater) return std::unexpected(updater.error().text);
  auto offer = (*updater)->check();
  if (!offer) return std::unexpected(offer.error().text);
  return std::move(*offer);
}

BackendResult<std::shared_ptr<const std::string>> download_blocking(plugin::ShellHooks& app, const Offer& offer) {
  auto updater = app.updater();
  if (!updater) return std::unexpected(updater.error().text);
  auto bytes = (*updater)->download(offer);
  if (!bytes) return std::unexpected(bytes.error().text);
  return std::make_shared<const std::string>(std::move(*bytes));
}

}  // namespace

base::rt::Task<BackendResult<std::optional<std::string>>> PluginBackend::check() {
  auto job = [app = app_] { return check_blocking(*app); };
  auto offer = co_await base::rt::run_blocking(std::move(job));
  if (!offer) co_return std::unexpected(std::move(offer.error()));
  if (!*offer) co_return std::nullopt;  // the stored update stays as it was
  offered_ = std::move(**offer);
  co_return offered_->version;
}

base::rt::Task<BackendResult<void>> PluginBackend::download() {
  if (!offered_) co_return std::unexpected(std::string("no update was found"));
  if (downloaded_ && downloaded_->first == offered_->version) co_return BackendResult<void>{};
  auto job = [app = app_, offer = *offered_] { return download_blocking(*app, offer); };
  auto bytes = co_await base::rt::run_blocking(std::move(job));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  downloaded_.emplace(offered_->version, std::move(*bytes));
  co_return BackendResult<void>{};
}

BackendResult<void> PluginBackend::install_blocking(plugin::ShellHooks& app, Offer offer,
                                                    std::shared_ptr<const std::string> bytes) {
  auto updater = app.updater();
  if (!updater) return std::unexpected(updater.error().text);
  if (auto ok = (*updater)->verify(offer, *bytes); !ok) return std::unexpected(ok.error().text);
  if (auto ok = (*updater)->install(offer, *bytes); !ok) return std::unexpected(ok.error().text);
  return {};
}

base::rt::Task<BackendResult<void>> PluginBackend::install_once() {
  if (!offered_) co_return std::unexpected(std::string("no update was found"));
  if (!downloaded_) co_return std::unexpected(std::string("nothing was downloaded"));
  if (downloaded_->first != offered_->version) {
    co_return std::unexpected(std::string("the downloaded update is not the one the feed names"));
  }
  auto job = [app = app_, offer = *offered_, bytes = downloaded_->second]() -> BackendResult<void> {
    try {
      return install_blocking(*app, offer, bytes);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("the install stopped: ") + e.what());
    }
  };
  auto done = co_await base::rt::run_blocking(std::move(job));
  if (!done) co_return done;
  app_->restart();
  co_return BackendResult<void>{};
}

base::rt::Task<BackendResult<void>> PluginBackend::install() {
  auto done = co_await install_once();
  if (!done) {
    offered_.reset();  // the next check and download start afresh
    downloaded_.reset();
  }
  co_return done;
}

}  // namespace movrel_desktop_lib::update
