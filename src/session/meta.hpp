#pragma once
// The facts of one recording and their file "facts.json" in the meeting's folder.
//
// The session machine owns the facts of the recording in progress; the controller keeps them on
// disk so that a crash loses nothing, and start-up recovery reads them back. The facts are also the
// only source of the two records the service receives: `create_request` and `finish_body`.
//
// Offsets (every field ending in `_ms` except `origin_mono_ms`) are milliseconds on the meeting's
// own timeline; offset 0 is `origin_mono_ms` on the monotonic clock and `started_at` on the wall.
//
//   auto facts = session::meta::read_facts(root / id / "facts.json");   // none: missing or unreadable
//   if (auto w = session::meta::write_facts(root, *facts); !w) log(w.error().message());
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/types/meeting.hpp"
#include "base/json.hpp"
#include "pieces/types.hpp"

namespace movrel_desktop_lib::session::meta {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::session::meta";
inline constexpr std::string_view kFactsFile = "facts.json";
inline constexpr std::string_view kFactsTemp = "facts.json.tmp";

using api::types::AppSurface;
using api::types::CallApp;
using api::types::DeviceOs;
using api::types::RecordTrigger;

// One closed piece. A track and a number name a piece.
struct PieceFact {
  pieces::Track track = pieces::Track::Mic;
  std::uint32_t n = 0;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;

  static PieceFact from_json(const base::json::Value& v);
  base::json::Value to_json() const;
  bool operator==(const PieceFact&) const = default;
};

// The call the recording follows now.
struct CurrentCall {
  CallApp app = CallApp::Unknown;
  AppSurface surface = AppSurface::Desktop;
  std::string app_id;

  static CurrentCall from_json(const base::json::Value& v);
  base::json::Value to_json() const;
  bool operator==(const CurrentCall&) const = default;
};

// This computer and user, copied into every new recording.
struct SessionEnv {
  std::string account_user_id;  // empty while nobody is signed in
  std::string app_version;
  DeviceOs os;
  std::string input_device;

  static SessionEnv this_computer(std::string app_version);
  bool operator==(const SessionEnv&) const = default;
};

struct RecordingFacts {
  std::string local_id;
  std::string account_user_id;
  api::types::DateTime started_at{};  // whole milliseconds, UTC
  std::uint64_t origin_mono_ms = 0;
  RecordTrigger trigger = RecordTrigger::Auto;
  CallApp app = CallApp::InPerson;
  std::optional<AppSurface> surface;
  std::optional<std::string> app_id;  // the first followed call's key; kept across continuations
  std::optional<CurrentCall> current_call;
  std::string app_label;
  std::optional<std::string> window_title;
  std::optional<std::string> title_key;
  std::vector<pieces::Track> tracks;
  bool is_private = false;
  std::vector<api::types::AppSwitch> app_switches;
  std::vector<api::types::Gap> gaps;
  std::vector<api::types::TimeSpan> pauses;
  std::optional<std::uint64_t> pause_open;  // set only while `paused`
  std::vector<api::types::TimeSpan> mute_timeline;  // sorted, merged, no empty spans
  std::string input_device;
  std::string app_version;
  DeviceOs os;
  std::vector<PieceFact> pieces;
  std::optional<std::uint64_t> call_ended_ms;
  bool paused = false;

  // Strict: a repeated key, a wrong kind or a missing "localId", "startedAt", "trigger", "app" or
  // "tracks" fails the whole record (base::json::ReadError). Unknown keys are ignored.
  static RecordingFacts from_json(const base::json::Value& v);
  // Every key, in the file's order; null for an absent value.
  base::json::Value to_json() const;

  // Replaces the entry of the same track and number in place, or appends.
  void add_piece(const PieceFact& piece);
  // Merges spans into the mute timeline; empty spans are dropped, touching spans join.
  void add_mute_spans(std::span<const api::types::TimeSpan> spans);
  bool has_track(pieces::Track t) const;

  // Facts rebuilt from what the upload queue stored, for a meeting whose facts file is lost.
  static RecordingFacts from_journal(std::string local_id, std::string account_user_id,
                                     const api::types::CreateMeetingRequest& create, bool is_private,
                                     std::vector<PieceFact> pieces);

  bool operator==(const RecordingFacts&) const = default;
};

// Earliest "startedAt" first; equal starts keep their order.
void sort_by_start(std::vector<RecordingFacts>& facts);

// "macos" with the system's version text, trimmed, or "unknown" when the system gives none.
DeviceOs this_os();
// Builds the os record from a reported version text.
DeviceOs os_from_version(std::optional<std::string> reported);
std::string default_input_device();

api::types::CreateMeetingRequest create_request(const RecordingFacts& facts);
// The end is never before the last piece ends; an open pause is closed at the end; mute spans are
// cut at the end.
api::types::FinishRequest finish_body(const RecordingFacts& facts, std::uint64_t end_ms);

// ---- the file ----

struct FactsError {
  enum class Kind : std::uint8_t { Io, BadId };
  Kind kind = Kind::Io;
  std::error_code code;  // Io
  std::string detail;    // BadId: the id check's text

  // The system's text with its number ("No space left on device (os error 28)"), or the id check's text.
  std::string message() const;
};

// The file operations of a facts write, so that a test can fail any one of them. Descriptors are
// plain file descriptors; `full_flush` is the platform's flush to stable storage.
class FactsDisk {
 public:
  using Status = std::expected<void, std::error_code>;
  virtual ~FactsDisk() = default;
  virtual bool dir_exists(const std::filesystem::path& dir) = 0;
  virtual Status create_dirs(const std::filesystem::path& dir) = 0;
  virtual std::expected<int, std::error_code> open_truncate(const std::filesystem::path& file) = 0;
  virtual std::expected<int, std::error_code> open_dir(const std::filesystem::path& dir) = 0;
  virtual Status write_all(int fd, std::string_view bytes) = 0;
  virtual Status full_flush(int fd) = 0;
  virtual Status data_sync(int fd) = 0;
  virtual Status close(int fd) = 0;
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// The real file system.
FactsDisk& system_disk();

// root / local id / "facts.json", through "facts.json.tmp": written whole, flushed, renamed, then
// the meeting folder flushed (and the root too when the folder was new). On failure the previous
// "facts.json" is untouched. The local id must pass the upload queue's id check.
std::expected<void, FactsError> write_facts(const std::filesystem::path& root, const RecordingFacts& facts,
                                            FactsDisk& disk = system_disk());
// None when the file is missing (silently) or cannot be parsed, or its local id is not a usable
// folder name (logged at error level).
std::optional<RecordingFacts> read_facts(const std::filesystem::path& file);
// The meeting folder stays: its pieces belong to the upload queue. Failures are logged only.
void remove_facts(const std::filesystem::path& root, std::string_view local_id);
// Flushes a folder's entries; failures are logged only.
void sync_dir(const std::filesystem::path& dir, FactsDisk& disk = system_disk());

// The pretty file text.
std::string facts_text(const RecordingFacts& facts);
std::expected<RecordingFacts, base::json::JsonError> parse_facts(std::string_view text);

}  // namespace movrel_desktop_lib::session::meta
