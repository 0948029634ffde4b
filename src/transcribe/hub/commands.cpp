#include "transcribe/hub/commands.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/qos/qos.hpp"
#include "transcribe/model/download.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

constexpr std::string_view kAppLog = "movrel_desktop_lib::app";
constexpr std::string_view kIpcLog = "movrel_desktop_lib::ipc";
constexpr auto kDeliveryEvery = std::chrono::seconds(10);

ViewAnswer unavailable() { return std::unexpected(std::string(kUnavailable)); }

}  // namespace

std::expected<std::jthread, std::string> start_worker(const std::shared_ptr<Transcriber>& hub) {
  try {
    return base::spawn_named("transcribe", [hub] { Transcriber::run_worker(hub); });
  } catch (const std::system_error& e) {
    base::log::error(kAppLog, "the transcription thread could not start: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
}

base::rt::Task<void> deliver(std::shared_ptr<Transcriber> hub) {
  while (true) {
    auto pass = [&hub] {
      hub->send_due();
      return hub->download_owed();
    };
    if (co_await base::rt::run_blocking(std::move(pass))) base::rt::spawn(download(hub), "model-download");
    co_await base::rt::sleep_for(kDeliveryEvery);
  }
}

base::rt::Task<void> download(std::shared_ptr<Transcriber> hub) {
  auto job = [&hub] {
    auto client = model::download_client();
    hub->download_model(*client);
  };
  co_await base::rt::run_blocking(std::move(job));
}

std::function<void()> processing_events(const std::shared_ptr<Transcriber>& hub,
                                        std::function<void(std::string body)> send) {
  return [weak = std::weak_ptr<Transcriber>(hub), send = std::move(send)] {
    const auto hub = weak.lock();
    if (!hub || !send) return;
    try {
      send(hub->view().body());
    } catch (const std::exception& e) {
      base::log::warn(kIpcLog, "the processing view could not be sent: {}", e.what());
    }
  };
}

ViewAnswer get_processing_view(const std::shared_ptr<Transcriber>& hub) {
  if (!hub) return unavailable();
  return hub->view().body();
}

ViewAnswer choose_processing(const std::shared_ptr<Transcriber>& hub, Choice choice,
                             const std::function<void()>& start_download) {
  if (!hub) return unavailable();
  const auto chosen = hub->choose(choice);
  if (!chosen) return std::unexpected(chosen.error());
  if (*chosen && start_download) start_download();
  return hub->view().body();
}

ViewAnswer pick_english_model(const std::shared_ptr<Transcriber>& hub, std::optional<std::filesystem::path> path) {
  if (!hub) return unavailable();
  if (auto code = hub->pick_english(std::move(path))) return std::unexpected(*code);
  return hub->view().body();
}

ViewAnswer use_found_model(const std::shared_ptr<Transcriber>& hub, const std::filesystem::path& path) {
  if (!hub) return unavailable();
  if (auto code = hub->use_found_model(path)) return std::unexpected(*code);
  return hub->view().body();
}

ViewAnswer remove_model(const std::shared_ptr<Transcriber>& hub) {
  if (!hub) return unavailable();
  if (auto removed = hub->remove_model(); !removed) return std::unexpected(removed.error().message());
  return hub->view().body();
}

ViewAnswer look_for_models(const std::shared_ptr<Transcriber>& hub, bool everywhere) {
  if (!hub) return unavailable();
  if (hub->begin_look(everywhere)) {
    try {
      // The command does not wait: the thread holds the hub until the search is stored.
      base::spawn_named("model-search", [hub, everywhere] {
        (void)platform::qos::utility_self();
        try {
          hub->run_look(everywhere);
        } catch (const std::exception& e) {
          base::log::error(kIpcLog, "the model search failed: {}", e.what());
        }
      }).detach();
    } catch (const std::system_error& e) {
      base::log::error(kIpcLog, "the model search could not start: {}", e.what());
      hub->look_not_started();
    }
  }
  return hub->view().body();
}

std::expected<void, std::string> cancel_model_search(const std::shared_ptr<Transcriber>& hub) {
  if (!hub) return std::unexpected(std::string(kUnavailable));
  hub->cancel_search();
  return {};
}

std::expected<void, std::string> cancel_model_download(const std::shared_ptr<Transcriber>& hub) {
  if (!hub) return std::unexpected(std::string(kUnavailable));
  hub->cancel_download();
  return {};
}

}  // namespace movrel_desktop_lib::transcribe
