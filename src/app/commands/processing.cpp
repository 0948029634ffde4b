// Processing commands: where recordings are transcribed, and the speech model on this computer.
// Each is a thin layer over the transcriber's own command operations, which answer its view.
#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "base/json.hpp"
#include "transcribe/hub/commands.hpp"
#include "transcribe/state/stored.hpp"

namespace movrel_desktop_lib::app::commands {
namespace {

Answer unavailable() { return std::unexpected(std::string(transcribe::kUnavailable)); }

Answer view_answer(transcribe::ViewAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json::parse(*answer);
}

// The operation on the blocking pool, once the transcriber is known to exist.
template <class F>
base::rt::Task<Answer> on_transcriber(App& app, F operation) {
  auto hub = app.services.transcriber;
  if (!hub) co_return unavailable();
  auto job = [hub, operation = std::move(operation)] { return operation(hub); };
  auto answer = co_await blocking(std::move(job));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return view_answer(std::move(*answer));
}

using Hub = std::shared_ptr<transcribe::Transcriber>;

}  // namespace

base::rt::Task<Answer> pick_english_model(App& app, Args args) {
  auto path = args.optional_string("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  std::optional<std::filesystem::path> model;
  if (*path) model = **path;
  co_return co_await on_transcriber(app, [model](const Hub& hub) { return transcribe::pick_english_model(hub, model); });
}

base::rt::Task<Answer> use_found_model(App& app, Args args) {
  auto path = args.string("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  std::filesystem::path model = *path;
  co_return co_await on_transcriber(app, [model](const Hub& hub) { return transcribe::use_found_model(hub, model); });
}

base::rt::Task<Answer> look_for_models(App& app, Args args) {
  auto everywhere = args.boolean("everywhere");
  if (!everywhere) co_return std::unexpected(std::move(everywhere.error()));
  co_return co_await on_transcriber(
      app, [everywhere = *everywhere](const Hub& hub) { return transcribe::look_for_models(hub, everywhere); });
}

base::rt::Task<Answer> remove_model(App& app, Args) {
  co_return co_await on_transcriber(app, [](const Hub& hub) { return transcribe::remove_model(hub); });
}

base::rt::Task<Answer> choose_processing(App& app, Args args) {
  auto member = args.member("choice");
  if (!member) co_return std::unexpected(std::move(member.error()));
  transcribe::Choice choice{};
  try {
    choice = transcribe::choice_from_json(**member);
  } catch (const base::json::ReadError& e) {
    co_return std::unexpected(args.invalid("choice", e.text()));
  }
  // The download is a task of its own: the answer never waits for it.
  auto* tasks = app.tasks;
  co_return co_await on_transcriber(app, [choice, tasks](const Hub& hub) {
    return transcribe::choose_processing(hub, choice, [tasks, hub] { tasks->spawn(transcribe::download(hub), "model-download"); });
  });
}

Answer cancel_model_search(App& app, const Args&) {
  if (auto done = transcribe::cancel_model_search(app.services.transcriber); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return Json(nullptr);
}

Answer cancel_model_download(App& app, const Args&) {
  if (auto done = transcribe::cancel_model_download(app.services.transcriber); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return Json(nullptr);
}

Answer get_processing_view(App& app, const Args&) {
  return view_answer(transcribe::get_processing_view(app.services.transcriber));
}

}  // namespace app::commands
