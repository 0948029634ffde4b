#pragma once
// What the application shell and the window commands ask of the transcriber: its thread and
// delivery task, the processing commands and the "processing" event. Every command answers the
// processing view as compact JSON, or an error text; with no hub (no upload queue started) they
// fail with "transcription_unavailable". They block: run them on the shell's blocking pool.
//
//   auto worker = transcribe::start_worker(hub);                 // thread "transcribe"
//   runtime.spawn(transcribe::deliver(hub), "transcript-delivery");
//   hub->set_on_change(transcribe::processing_events(hub, [&](std::string body) {
//     shell.emit_to("settings", "processing", body);
//   }));
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/rt.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

inline constexpr std::string_view kUnavailable = "transcription_unavailable";

// The view's JSON text, or the command's error text.
using ViewAnswer = std::expected<std::string, std::string>;

// ---- start-up and the hub's tasks ----
// The thread "transcribe" running the worker until the hub quits; the error text when the thread
// could not start (logged as "the transcription thread could not start: {}").
std::expected<std::jthread, std::string> start_worker(const std::shared_ptr<Transcriber>& hub);
// The delivery: a pass at once and then every 10 s for the life of the process; a download owed
// after a pass runs as a task of its own, never awaited.
base::rt::Task<void> deliver(std::shared_ptr<Transcriber> hub);
// The catalogue model's download with a client of its own.
base::rt::Task<void> download(std::shared_ptr<Transcriber> hub);
// The hub's change callback: each notice builds the view and hands its JSON text to `send` (the
// event "processing" to the window "settings"); a failure to build or send is dropped. Holds the
// hub weakly, so the hub does not keep itself alive.
std::function<void()> processing_events(const std::shared_ptr<Transcriber>& hub,
                                        std::function<void(std::string body)> send);

// ---- the processing commands ----
ViewAnswer get_processing_view(const std::shared_ptr<Transcriber>& hub);
// `start_download` is called (and must not wait) when the choice asks for the catalogue model,
// e.g. spawning `download(hub)` on the shared runtime.
ViewAnswer choose_processing(const std::shared_ptr<Transcriber>& hub, Choice choice,
                             const std::function<void()>& start_download);
ViewAnswer pick_english_model(const std::shared_ptr<Transcriber>& hub, std::optional<std::filesystem::path> path);
ViewAnswer use_found_model(const std::shared_ptr<Transcriber>& hub, const std::filesystem::path& path);
ViewAnswer remove_model(const std::shared_ptr<Transcriber>& hub);
// Starts the thread "model-search" when a search is to run; never waits for it.
ViewAnswer look_for_models(const std::shared_ptr<Transcriber>& hub, bool everywhere);
std::expected<void, std::string> cancel_model_search(const std::shared_ptr<Transcriber>& hub);
std::expected<void, std::string> cancel_model_download(const std::shared_ptr<Transcriber>& hub);

}  // namespace movrel_desktop_lib::transcribe
