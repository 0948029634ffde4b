#pragma once
// The durable memory of device transcription: one folder per recording under the journal folder,
// named by its local id, holding "job.json", a copy of every kept piece and, once a track is
// transcribed, its transcript body. No index and no cache: the folder tree is the truth.
//
// Rules callers rely on:
//  - every operation checks the local id before it becomes a path (one plain name: not empty, no
//    separator, no dot); a bad id is no job, and nothing outside the journal folder is touched;
//  - "job.json" and the bodies are written whole (a temporary file beside them, then a rename), so
//    a reader sees the old or the new content; when a job's state or a track's status changes the
//    file and its folder are synced first, so a power loss cannot undo what the service was told;
//  - a kept piece is a hard link, or a copy made under a temporary name, synced and renamed, so a
//    piece at its final name is always whole;
//  - `save`, `remove`, `withdraw` and `update` hold the journal lock for their whole work; callers
//    that read, change and write a record themselves take `lock()` around `load` and
//    `save_unlocked`.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "api/types/transcript.hpp"
#include "transcribe/jobs/files.hpp"
#include "transcribe/jobs/job.hpp"

namespace movrel_desktop_lib::transcribe::jobs {

// Writes `bytes` to `path` through "<stem>.tmp" (the last extension replaced) and a rename;
// with `durable`, the temporary file is synced before and the folder after the rename.
Done write_whole(JournalFiles& files, const Path& path, std::string_view bytes, bool durable);

// "mic-0007.opus"; numbers of 10000 and more in full.
std::string piece_copy_name(pieces::Track track, std::uint32_t n);

class Journal {
 public:
  explicit Journal(Path folder, std::shared_ptr<JournalFiles> files = std::make_shared<RealJournalFiles>());

  const Path& folder() const { return folder_; }
  std::mutex& lock() { return mu_; }

  // The job folder of a local id, or an error (invalid argument) for an id that is not one plain name.
  std::expected<Path, std::error_code> job_dir(std::string_view local_id) const;

  std::optional<Job> load(std::string_view local_id) const;
  // Every readable job, the oldest folder first (ties by local id).
  std::vector<Job> all() const;
  Done save(const Job& job);
  Done save_unlocked(const Job& job);
  Done remove(std::string_view local_id);
  void withdraw(std::string_view local_id);
  std::expected<Path, std::error_code> keep_piece(std::string_view local_id, pieces::Track track, std::uint32_t n,
                                                  const Path& piece);
  std::expected<Path, std::error_code> body_path(std::string_view local_id, pieces::Track track) const;
  std::optional<api::types::DeviceTranscriptRequest> load_body(std::string_view local_id, pieces::Track track) const;
  Done save_body(std::string_view local_id, pieces::Track track, const api::types::DeviceTranscriptRequest& body);

  // Under the lock: load, apply, save. None when there is no job; a failed save is logged and the
  // change lost, but its result is still returned.
  template <class F>
  auto update(std::string_view local_id, F&& change)
      -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F, Job&>>, std::monostate,
                                          std::invoke_result_t<F, Job&>>> {
    using R = std::invoke_result_t<F, Job&>;
    std::lock_guard guard(mu_);
    auto job = load(local_id);
    if (!job) return std::nullopt;
    if constexpr (std::is_void_v<R>) {
      change(*job);
      save_logged(*job);
      return std::optional<std::monostate>(std::in_place);
    } else {
      R result = change(*job);
      save_logged(*job);
      return result;
    }
  }

 private:
  void save_logged(const Job& job);
  Path folder_;
  std::shared_ptr<JournalFiles> files_;
  mutable std::mutex mu_;
};

}  // namespace movrel_desktop_lib::transcribe::jobs
