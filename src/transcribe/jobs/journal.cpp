#include "transcribe/jobs/journal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"

namespace movrel_desktop_lib::transcribe::jobs {

namespace {

constexpr std::string_view kLog = "movrel_desktop_lib::transcribe::jobs";
constexpr std::string_view kJobFile = "job.json";

std::error_code invalid() { return std::make_error_code(std::errc::invalid_argument); }

Path temp_beside(const Path& path) {
  Path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

// What a crash must not undo: the job's state and each track's status.
std::string milestones(const Job& job) {
  std::string out(state_name(job.state));
  for (const auto& [name, w] : job.work) out += fmt::format(" {}={}", name, status_name(w.status));
  return out;
}

}  // namespace

Done write_whole(JournalFiles& files, const Path& path, std::string_view bytes, bool durable) {
  const Path tmp = temp_beside(path);
  if (auto w = files.write(tmp, bytes); !w) return w;
  if (durable) {
    if (auto s = files.sync_file(tmp); !s) return s;
  }
  if (auto r = files.rename(tmp, path); !r) return r;
  if (durable) return files.sync_dir(path.parent_path());
  return {};
}

std::string piece_copy_name(pieces::Track track, std::uint32_t n) {
  return fmt::format("{}-{:04}.opus", pieces::track_str(track), n);
}

Journal::Journal(Path folder, std::shared_ptr<JournalFiles> files) : folder_(std::move(folder)), files_(std::move(files)) {}

std::expected<Path, std::error_code> Journal::job_dir(std::string_view local_id) const {
  if (local_id.empty() || local_id.find_first_of("/\\.") != std::string_view::npos ||
      local_id.find('\0') != std::string_view::npos) {
    return std::unexpected(invalid());
  }
  return folder_ / local_id;
}

std::optional<Job> Journal::load(std::string_view local_id) const {
  const auto dir = job_dir(local_id);
  if (!dir) return std::nullopt;
  const auto text = files_->read(*dir / kJobFile);
  if (!text) return std::nullopt;
  auto job = base::json::read(*text, Job::from_json);
  if (!job) return std::nullopt;
  return std::move(*job);
}

std::vector<Job> Journal::all() const {
  struct Timed {
    std::uint64_t time;
    Job job;
  };
  std::vector<Timed> found;
  for (const auto& e : files_->list(folder_)) {
    if (!e.time_ms) continue;
    if (auto job = load(e.name)) found.push_back({*e.time_ms, std::move(*job)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Timed& a, const Timed& b) {
    return a.time != b.time ? a.time < b.time : a.job.local_id < b.job.local_id;
  });
  std::vector<Job> out;
  for (auto& t : found) out.push_back(std::move(t.job));
  return out;
}

Done Journal::save(const Job& job) {
  std::lock_guard guard(mu_);
  return save_unlocked(job);
}

Done Journal::save_unlocked(const Job& job) {
  const auto dir = job_dir(job.local_id);
  if (!dir) return std::unexpected(dir.error());
  if (auto d = files_->create_dirs(*dir); !d) return d;
  const auto before = load(job.local_id);
  const bool durable = !before || milestones(*before) != milestones(job);
  return write_whole(*files_, *dir / kJobFile, base::json::dump_pretty(job.to_json()), durable);
}

void Journal::save_logged(const Job& job) {
  if (auto s = save_unlocked(job); !s) {
    base::log::warn(kLog, "the transcription journal could not be written: {}", s.error().message());
  }
}

Done Journal::remove(std::string_view local_id) {
  const auto dir = job_dir(local_id);
  if (!dir) return {};
  std::lock_guard guard(mu_);
  return files_->remove_all(*dir);
}

void Journal::withdraw(std::string_view local_id) {
  std::lock_guard guard(mu_);
  auto job = load(local_id);
  if (!job) return;
  // Removed in the same hold of the lock: a finish that queues the job in between would otherwise
  // tell the service this computer transcribes a meeting whose job is then deleted.
  if (job->state == JobState::Collecting) {
    (void)files_->remove_all(*job_dir(local_id));
    return;
  }
  job->state = JobState::Withdrawn;
  job->mic.clear();
  job->call.clear();
  job->work.clear();
  save_logged(*job);
  const Path dir = *job_dir(local_id);
  for (const auto& f : files_->files_in(dir)) {
    if (f.filename() != kJobFile) (void)files_->remove_file(f);
  }
}

std::expected<Path, std::error_code> Journal::keep_piece(std::string_view local_id, pieces::Track track,
                                                         std::uint32_t n, const Path& piece) {
  const auto dir = job_dir(local_id);
  if (!dir) return std::unexpected(dir.error());
  if (auto d = files_->create_dirs(*dir); !d) return std::unexpected(d.error());
  const Path copy = *dir / piece_copy_name(track, n);
  if (files_->exists(copy)) return copy;
  if (files_->hard_link(piece, copy)) return copy;
  // Another volume or no right to link: copy under a temporary name, so that a crash mid-copy
  // never leaves a truncated piece at the name a later call accepts as complete.
  Path tmp = copy;
  tmp += ".tmp";
  auto done = files_->copy(piece, tmp);
  if (done) done = files_->sync_file(tmp);
  if (done) done = files_->rename(tmp, copy);
  if (!done) {
    (void)files_->remove_file(tmp);
    return std::unexpected(done.error());
  }
  return copy;
}

std::expected<Path, std::error_code> Journal::body_path(std::string_view local_id, pieces::Track track) const {
  const auto dir = job_dir(local_id);
  if (!dir) return std::unexpected(dir.error());
  return *dir / (std::string(pieces::track_str(track)) + ".body.json");
}

std::optional<api::types::DeviceTranscriptRequest> Journal::load_body(std::string_view local_id,
                                                                      pieces::Track track) const {
  const auto path = body_path(local_id, track);
  if (!path) return std::nullopt;
  const auto text = files_->read(*path);
  if (!text) return std::nullopt;
  auto body = base::json::read(*text, api::types::DeviceTranscriptRequest::from_json);
  if (!body) return std::nullopt;
  return std::move(*body);
}

Done Journal::save_body(std::string_view local_id, pieces::Track track, const api::types::DeviceTranscriptRequest& body) {
  const auto path = body_path(local_id, track);
  if (!path) return std::unexpected(path.error());
  // The track is marked done right after: the body must be on the disk first.
  return write_whole(*files_, *path, base::json::dump(body.to_json()), true);
}

}  // namespace movrel_desktop_lib::transcribe::jobs
