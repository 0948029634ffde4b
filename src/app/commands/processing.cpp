// Processing commands: where recordings are transcribed, and the speech model on this computer.
#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "base/json.hpp"
#include "transcribe/state/stored.hpp"

namespace movrel_desktop_lib::app::commands {
namespace {

constexpr std::string_view kUnavailable = "transcription_unavailable";

Answer unavailable() { return std::unexpected(std::string(kUnavailable)); }

}  // namespace

base::rt::Task<Answer> pick_english_model(App&, Args args) {
  auto path = args.optional_string("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  co_return unavailable();
}
base::rt::Task<Answer> use_found_model(App&, Args args) {
  auto path = args.string("path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  co_return unavailable();
}
base::rt::Task<Answer> look_for_models(App&, Args args) {
  auto everywhere = args.boolean("everywhere");
  if (!everywhere) co_return std::unexpected(std::move(everywhere.error()));
  co_return unavailable();
}
Answer cancel_model_search(App&, const Args&) { return unavailable(); }
base::rt::Task<Answer> remove_model(App&, Args) { co_return unavailable(); }
Answer cancel_model_download(App&, const Args&) { return unavailable(); }
base::rt::Task<Answer> choose_processing(App&, Args args) {
  auto member = args.member("choice");
  if (!member) co_return std::unexpected(std::move(member.error()));
  try {
    (void)transcribe::choice_from_json(**member);
  } catch (const base::json::ReadError& e) {
    co_return std::unexpected(args.invalid("choice", e.text()));
  }
  co_return unavailable();
}
Answer get_processing_view(App&, const Args&) { return unavailable(); }

}  // namespace app::commands
