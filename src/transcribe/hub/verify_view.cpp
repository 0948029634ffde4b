// The narrow view of the hub that the found-model checks work through: each call takes the hub
// lock for its one step, so the checks themselves run on copies with the lock released.
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

std::optional<found::ChosenFile> file_of(const std::optional<ChosenModel>& m) {
  if (!m) return std::nullopt;
  return found::ChosenFile{
      .path = m->path,
      .name = m->name,
      .variant = m->variant.empty() ? std::nullopt : std::optional(m->variant),
      .model = m->model,
      .sha256 = m->sha256,
      .bytes = m->bytes,
      .modified_ms = m->modified_ms,
      .source = m->source,
      .format = m->format,
  };
}

Problem problem_of(found::FileProblem p) {
  switch (p) {
    case found::FileProblem::FoundGone: return Problem::FoundGone;
    case found::FileProblem::FoundChanged: return Problem::FoundChanged;
    case found::FileProblem::FoundNotAllowed: return Problem::FoundNotAllowed;
  }
  return Problem::FoundGone;
}

}  // namespace

found::VerifyHub::Taken Transcriber::HubView::found() {
  std::lock_guard lock(hub_.mu_);
  return {file_of(hub_.inner_.stored.found), hub_.inner_.consent};
}

found::VerifyHub::Taken Transcriber::HubView::english() {
  std::lock_guard lock(hub_.mu_);
  return {file_of(hub_.inner_.stored.english), hub_.inner_.consent};
}

bool Transcriber::HubView::stopping() {
  std::lock_guard lock(hub_.mu_);
  return hub_.inner_.quitting || !hub_.inner_.recording.empty();
}

void Transcriber::HubView::set_checking(std::optional<found::Checking> checking) {
  {
    std::lock_guard lock(hub_.mu_);
    hub_.inner_.checking = std::move(checking);
  }
  hub_.changed();
}

void Transcriber::HubView::found_rehashed(const found::fs::Path& path, std::uint64_t modified_ms) {
  std::unique_lock lock(hub_.mu_);
  auto& found = hub_.inner_.stored.found;
  if (found && found->path == path) found->modified_ms = modified_ms;
  hub_.save_locked_copy(lock);
}

void Transcriber::HubView::found_outcome(std::optional<found::FileProblem> problem) {
  hub_.found_outcome(problem ? std::optional(problem_of(*problem)) : std::nullopt);
}

void Transcriber::HubView::english_usable(const found::ChosenFile& model) {
  {
    std::lock_guard lock(hub_.mu_);
    Inner& in = hub_.inner_;
    if (in.problem != Problem::FoundNotAllowed || !in.problem_model || in.problem_model->path != model.path) return;
    in.problem.reset();
    in.problem_model.reset();
  }
  hub_.changed();
}

void Transcriber::HubView::english_problem(found::FileProblem problem, const found::ChosenFile& model) {
  std::unique_lock lock(hub_.mu_);
  Inner& in = hub_.inner_;
  // Only the model still on the English route: the user may have replaced it meanwhile.
  if (!in.stored.english || in.stored.english->path != model.path) return;
  in.problem = problem_of(problem);
  in.problem_model = in.stored.english;
  if (problem != found::FileProblem::FoundNotAllowed) hub_.forget_english(in);
  hub_.save_locked_copy(lock);
  hub_.changed();
}

}  // namespace movrel_desktop_lib::transcribe
