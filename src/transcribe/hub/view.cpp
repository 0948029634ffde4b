// The processing view: the whole state of device transcription as the settings window shows it,
// built new on every call. The journal is read before the hub lock is taken, so the lock is never
// held across file work; everything else is read in one hold of it.
#include <algorithm>
#include <cmath>

#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

using base::json::Value;
namespace classify = found::classify;
using jobs::TrackStatus;

Value kind(std::string_view k) {
  Value v = Value::object();
  v["kind"] = std::string(k);
  return v;
}

std::string_view provider_text(classify::Format format) {
  switch (format) {
    case classify::Format::Whisperkit: return "whisperkit";
    case classify::Format::CoreMl: return "fluidaudio";
    default: return "whisper_cpp";
  }
}

Value work_view(const std::vector<jobs::Job>& jobs, const Inner& in) {
  std::uint32_t waiting = 0;
  std::uint32_t pending = 0;
  for (const jobs::Job& job : jobs) {
    if (job.state != jobs::JobState::Queued) continue;
    bool has_pending = false;
    bool has_work = false;
    for (const auto t : job.tracks) {
      const auto s = job.work_of(t).status;
      has_pending = has_pending || s == TrackStatus::Pending;
      has_work = has_work || s == TrackStatus::Pending || s == TrackStatus::Done;
    }
    waiting += has_work ? 1 : 0;
    pending += has_pending ? 1 : 0;
  }
  if (waiting == 0) return kind("idle");
  Value v;
  if (pending > 0 && !in.recording.empty()) {
    v = kind("paused_for_recording");
  } else if (in.progress || pending > 0) {
    v = kind("transcribing");
    const double percent = in.progress ? std::floor(*in.progress * 100) : 0;
    v["percent"] = static_cast<std::uint8_t>(std::clamp(std::isnan(percent) ? 0.0 : percent, 0.0, 99.0));
  } else {
    v = kind("sending");
  }
  v["waiting"] = waiting;
  return v;
}

bool found_problem(Problem p) {
  switch (p) {
    case Problem::FoundGone:
    case Problem::FoundChanged:
    case Problem::FoundTooSlow:
    case Problem::FoundCheckFailed:
    case Problem::FoundFailed:
    case Problem::FoundNotAllowed: return true;
    default: return false;
  }
}

Value route(std::string_view k, const std::string& model, bool own, const std::optional<found::Source>& source) {
  Value v = kind(k);
  v["model"] = model;
  v["own"] = own;
  v["source"] = source ? source->to_json() : Value(nullptr);
  return v;
}

Value model_row(const std::string& path, const std::string& model, classify::Serves serves, std::string_view provider,
                std::uint64_t bytes, const std::optional<found::Source>& source, bool own, bool english, bool arabic,
                std::string_view check) {
  Value v = Value::object();
  v["path"] = path;
  v["model"] = model;
  v["serves"] = std::string(classify::name(serves));
  v["provider"] = std::string(provider);
  v["bytes"] = bytes;
  v["source"] = source ? source->to_json() : Value(nullptr);
  v["own"] = own;
  v["english"] = english;
  v["arabic"] = arabic;
  v["check"] = std::string(check);
  return v;
}

}  // namespace

ProcessingView Transcriber::view() {
  // An unreadable journal counts as no jobs.
  const std::vector<jobs::Job> jobs = journal_.all();
  const bool catalogue_present = models_.present();
  const std::string catalogue_path = models_.model_path().string();

  std::lock_guard lock(mu_);
  const Inner& in = inner_;
  const Stored& s = in.stored;
  const auto unable_now = unable(s.speeds);
  const bool workspace_off = in.workspace && !in.workspace->on;
  const auto* downloading = std::get_if<PhaseDownloading>(&in.phase);
  const bool testing = std::holds_alternative<PhaseTesting>(in.phase);
  const auto passed = [&](std::string_view digest) { return current_passed(in, digest); };

  Value v = Value::object();
  Value state;
  if (unable_now) {
    state = kind("unable");
    state["reason"] = std::string(gate::name(*unable_now));
  } else if (workspace_off) {
    state = kind("workspace_off");
  } else if (downloading) {
    state = kind("downloading");
    state["received"] = downloading->received;
    state["total"] = downloading->total;
  } else if (testing) {
    state = kind("testing");
  } else {
    state = kind(ready(in) ? "ready" : "available");
  }
  v["choice"] = std::string(name(unable_now || workspace_off ? Choice::Server : s.choice));
  v["state"] = std::move(state);
  v["work"] = work_view(jobs, in);
  v["problem"] = in.problem ? Value(std::string(name(*in.problem))) : Value(nullptr);
  v["modelBytes"] = models_.model().bytes;
  v["modelPresent"] = s.found.has_value() || catalogue_present;
  v["found"] = s.found ? s.found->view() : Value(nullptr);
  v["problemModel"] =
      in.problem && in.problem_model && found_problem(*in.problem) ? in.problem_model->view() : Value(nullptr);

  // The search, split into what may be picked and what may not (with the reason why).
  std::vector<const found::FoundModel*> usable;
  if (const auto* looking = std::get_if<SearchLooking>(&in.search)) {
    Value sv = kind("looking");
    sv["everywhere"] = looking->everywhere;
    sv["checking"] = looking->checking ? looking->checking->to_json() : Value(nullptr);
    v["search"] = std::move(sv);
  } else if (const auto* done = std::get_if<SearchDone>(&in.search)) {
    Value sv = kind("done");
    sv["everywhere"] = done->search.everywhere;
    Value good = Value::array();
    Value bad = Value::array();
    for (const found::FoundModel& m : done->search.models) {
      if ((s.found && found::fs::same_path(m.path, s.found->path)) ||
          (s.english && found::fs::same_path(m.path, s.english->path))) {
        continue;
      }
      const bool identified = m.format == classify::Format::WhisperCpp ? m.catalogue.has_value() : m.sha256.has_value();
      if (m.reason || !m.serves || !identified) {
        bad.push_back(m.to_json());
        continue;
      }
      const bool helper = m.provider == classify::Provider::Whisperkit || m.provider == classify::Provider::Fluidaudio;
      if (helper && !coreml_) {
        found::FoundModel copy = m;
        copy.reason = classify::Reason::Format;
        copy.serves.reset();
        bad.push_back(copy.to_json());
        continue;
      }
      const auto* result = speed::current(s.speeds, *m.sha256);
      if (result && !result->passed) {
        found::FoundModel copy = m;
        copy.serves.reset();
        copy.reason = result->could_not_run ? classify::Reason::CouldNotRun
                      : result->wrong_text  ? classify::Reason::CheckFailed
                                            : classify::Reason::TooSlow;
        bad.push_back(copy.to_json());
        continue;
      }
      usable.push_back(&m);
      good.push_back(m.to_json());
    }
    sv["usable"] = std::move(good);
    sv["unusable"] = std::move(bad);
    Value denied = Value::array();
    for (const auto& d : done->search.denied) denied.push_back(d);
    sv["denied"] = std::move(denied);
    sv["stopped"] = done->search.stopped;
    v["search"] = std::move(sv);
  } else {
    v["search"] = kind("never");
  }
  v["asksFirst"] = finder_ && finder_->env().os == found::places::Os::Mac;
  v["checking"] = in.checking ? in.checking->to_json() : Value(nullptr);

  const auto check_of = [&](bool running, std::string_view digest) -> std::string_view {
    if (running) return "running";
    return passed(digest) ? "passed" : "owed";
  };
  Value models = Value::array();
  if (!s.found && catalogue_present) {
    models.push_back(model_row(catalogue_path, "Whisper large-v3", classify::Serves::ArabicAndEnglish, "whisper_cpp",
                               models_.model().bytes, std::nullopt, true, !s.english, true,
                               check_of(testing, models_.model().sha256)));
  }
  if (s.found) {
    models.push_back(model_row(s.found->path.string(), s.found->model, s.found->serves, provider_text(s.found->format),
                               s.found->bytes, s.found->source, false, !s.english,
                               s.found->serves == classify::Serves::ArabicAndEnglish,
                               check_of(testing, s.found->sha256)));
  }
  if (s.english) {
    models.push_back(model_row(s.english->path.string(), s.english->model, s.english->serves,
                               provider_text(s.english->format), s.english->bytes, s.english->source, false, true, false,
                               check_of(in.english_checking, s.english->sha256)));
  }
  for (const found::FoundModel* m : usable) {
    if (!m->serves || !m->provider) continue;
    models.push_back(model_row(m->path.string(), m->model, *m->serves, classify::name(*m->provider), m->bytes,
                               m->source, false, false, false, m->sha256 && passed(*m->sha256) ? "passed" : "owed"));
  }
  v["models"] = std::move(models);

  // What serves each language.
  Value english = kind("server");
  Value arabic = kind("server");
  if (s.choice == Choice::Device && !unable_now && !catalogue_blocks(in) && !workspace_off) {
    Value base = kind("server");
    if (s.found) {
      base = route(ready_large(in) ? "model" : "checking", s.found->model, false, s.found->source);
    } else if (catalogue_present) {
      base = route(ready_large(in) ? "model" : "checking", "Whisper large-v3", true, std::nullopt);
    } else if (downloading) {
      base = kind("downloading");
      base["received"] = downloading->received;
      base["total"] = downloading->total;
    }
    const std::vector<Language>* expected = in.workspace ? &in.workspace->expected : nullptr;
    const auto expects = [&](Language l) { return std::ranges::find(*expected, l) != expected->end(); };
    const bool no_arabic = expected && !expected->empty() && !expects(Language::Ar);
    const bool no_english = expected && !expected->empty() && !expects(Language::En);
    arabic = no_arabic ? kind("not_expected") : base;
    if (no_english) {
      english = kind("not_expected");
    } else if (s.english && (s.english->format == classify::Format::Whisperkit || ready_large(in))) {
      const bool serving = able_by_facts() && coreml_ && passed(s.english->sha256);
      english = route(serving ? "model" : "checking", s.english->model, false, s.english->source);
    } else {
      english = base;
    }
  }
  Value routes = Value::object();
  routes["english"] = std::move(english);
  routes["arabic"] = std::move(arabic);
  v["routes"] = std::move(routes);
  v["coreMl"] = coreml_.has_value();
  return {std::move(v)};
}

}  // namespace movrel_desktop_lib::transcribe
