#pragma once
// The recording controller: carries out what the session machine decides, on the thread
// "recording-controller" alone. It owns the machine, the capture pair, the mute reader, the
// meeting's facts file and the meeting's piece writer; the writer is shared with the capture pump
// threads through `Shared`, where closed pieces are entered in the upload queue as they close.
//
//   Controller c(std::move(parts));
//   c.launch();                                   // start-up recovery, once
//   c.handle(machine::SessionEvent::RecordNow{}); // any event
//   c.tick();                                     // at least every 250 ms
//   for (auto& n : c.take_notices()) ...
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/timing.hpp"
#include "capture/source.hpp"
#include "clock/clock.hpp"
#include "mute/monitor.hpp"
#include "mute/off_thread.hpp"
#include "mute/provider.hpp"
#include "pieces/writer.hpp"
#include "queue/handle/upload_queue.hpp"
#include "session/machine.hpp"
#include "session/meta.hpp"

namespace movrel_desktop_lib::session::controller {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::session::controller";

inline constexpr std::uint64_t kMutePollMs = 250;
// How long the microphone waits for a capture's first mute reading before it is written unmuted.
inline constexpr std::uint64_t kFirstMuteWaitMs = 10'000;
inline constexpr std::uint64_t kStatsEveryMs = 5'000;
inline constexpr std::uint64_t kDiskLowBytes = 524'288'000;

using machine::DetectedCall;
using machine::SessionEvent;
using meta::RecordingFacts;

// The ask window. Neither call may block: the application posts the work to its main thread.
class SessionUi {
 public:
  virtual ~SessionUi() = default;
  virtual void show_ask(const DetectedCall& call) = 0;
  virtual void hide_ask() = 0;
};

// Trouble for the user; the controller only appends, its thread drains.
struct Notice {
  enum class Kind : std::uint8_t { StartFailed, CallAudioMissing, MicGaveUp, MuteUnread, WriterFailed, PieceMissing, DiskLow };
  Kind kind = Kind::StartFailed;
  std::string text;  // StartFailed, WriterFailed, PieceMissing

  bool operator==(const Notice&) const = default;
};

// The workspace settings the session acts on.
struct Prefs {
  api::types::RecordMode mode = api::types::RecordMode::Manual;
  std::optional<clock::WallTime> paused_until;
  bool known = false;  // the workspace's own settings, not a default
  std::string owner;   // the account whose settings they are
};

using PieceMsg = std::pair<std::string, meta::PieceFact>;
using MuteFor = std::function<std::unique_ptr<mute::MuteProvider>(const DetectedCall&)>;
using FreeDisk = std::function<std::optional<std::uint64_t>()>;

struct ControllerParts {
  machine::Session session;
  std::filesystem::path root;  // a meeting's folder is root / local id
  std::optional<std::string> mic_device;
  std::shared_ptr<const clock::Clock> clock;
  std::shared_ptr<queue::UploadQueue> queue;
  std::unique_ptr<capture::MicSource> mic;
  std::unique_ptr<capture::CallSource> call;
  // Asked directly: the application's function already puts each provider on a reader thread of
  // its own (`read_off_thread`), so a call application that hangs never holds a recording's start.
  MuteFor mute_for;
  std::unique_ptr<SessionUi> ui;
  pieces::writer::Limits piece_limits{600'000, 8'388'608, 28'000};
};

// The mute function the application gives the controller: each call's provider from `make` on a
// reader thread of its own, every answer waited for at most `wait`. Once only: a second reader
// around the first would turn a slow answer into a definite Unknown, and date the real one later.
MuteFor read_off_thread(MuteFor make, std::chrono::milliseconds wait = mute::OffThread::kTimeout,
                        std::shared_ptr<base::timing::Timing> timing = base::timing::shared_real());

// One per meeting being written, held by the controller and by each capture sink.
//
// Lock order where two are held: the sink's own lock (the capture source's), then `writer_mu`,
// then `gaps_mu`; every other lock is taken alone. No queue, session or source call is ever made
// under any of them, and a source is never stopped while `writer_mu` is held.
class Shared {
 public:
  Shared(std::string local_id, std::shared_ptr<queue::UploadQueue> queue, pieces::writer::MeetingWriter writer,
         base::Sender<PieceMsg> tx)
      : local_id(std::move(local_id)), queue(std::move(queue)), writer(std::move(writer)), tx(std::move(tx)) {}

  // Enters each closed piece in the queue and sends its fact back; a refused piece's error text is
  // kept for the finish.
  void accept(const pieces::writer::Closed& closed);
  // Keeps the first writer failure until the controller reports it; later ones are dropped.
  void fail_str(std::string text);
  // Runs fn(writer) under the writer lock when a writer is present; gives whether it ran.
  template <class F>
  bool with_writer(F&& fn) {
    std::lock_guard lock(writer_mu);
    if (!writer) return false;
    std::forward<F>(fn)(*writer);
    return true;
  }

  const std::string local_id;
  const std::shared_ptr<queue::UploadQueue> queue;

  std::mutex writer_mu;
  std::optional<pieces::writer::MeetingWriter> writer;
  std::mutex tx_mu;
  base::Sender<PieceMsg> tx;
  std::mutex failure_mu;
  std::optional<std::string> failure;
  std::mutex refused_mu;
  std::vector<std::string> refused;
  std::mutex gaps_mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  std::atomic<bool> reported{false};
};

// A chunk sink writing into the Shared's writer on the calling pump thread.
capture::ChunkSink sink(std::shared_ptr<Shared> shared);

// A piece with this number would leave the writer no number for the next one.
inline constexpr std::uint32_t kLastPieceNumber = std::numeric_limits<std::uint32_t>::max();

// Left in a meeting's emptied folder when the journal refused the user's discard: start-up
// recovery then carries the discard out, never finishing the meeting from the journal.
inline constexpr std::string_view kDiscardedFile = "discarded";

// The numbers of the piece files ("{:04}.opus", one leading "+" allowed) in a track folder.
std::vector<std::uint32_t> piece_numbers(const std::filesystem::path& folder);

class Controller {
 public:
  explicit Controller(ControllerParts parts);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  void set_free_disk_probe(FreeDisk probe) { free_disk_ = std::move(probe); }

  void handle(SessionEvent event);
  std::vector<SessionEvent> run(const machine::Commands& commands);
  void tick();
  void launch();

  // The service deleted this meeting.
  void meeting_closed(const std::string& local_id);
  void set_prefs(const Prefs& prefs);
  void set_env(meta::SessionEnv env);
  // Records a meeting going on since start-up or sign-in when it is due (Session::take_up_due).
  void take_up();
  void discard(const std::string& local_id);
  // `pieces_refused`: the journal refused a piece file of the meeting just now. Its finish then
  // waits with the file, since a stored finish closes the meeting to pieces.
  void complete(const RecordingFacts& facts, std::uint64_t end_ms, bool pieces_refused = false);
  void persist_facts();
  // Nothing, or the error's text.
  std::optional<std::string> ensure_shared(const RecordingFacts& facts);
  // After a panic: stops the sources and drops the writer unfinished.
  void abort();
  // True when the journal refused a piece file found on disk: the file stays for a later try.
  bool recover_open_pieces(RecordingFacts& facts);

  std::vector<Notice> take_notices() { return std::exchange(notices_, {}); }
  const std::vector<Notice>& notices() const { return notices_; }
  machine::Session& session() { return session_; }
  const machine::Session& session() const { return session_; }
  bool capturing() const { return capturing_; }
  void set_mic_device(std::optional<std::string> id) { mic_device_ = std::move(id); }
  const capture::MicSource& mic() const { return *mic_; }
  const capture::CallSource& call() const { return *call_; }

 private:
  struct Monitor {
    std::unique_ptr<mute::MuteProvider> provider;
    mute::MuteMonitor mute;
    std::uint64_t since = 0;
    std::uint64_t last_poll = 0;
    mute::MuteState last = mute::MuteState::Unknown;  // the last answer read
    bool answered = false;  // until then the writer holds the microphone back
  };
  using Failure = std::string;

  // Carries out commands given outside an event, with their follow-ups, as `handle` does.
  void carry_out(const machine::Commands& commands);
  std::optional<Failure> start_capture(const machine::SessionCommand::StartCapture& c);
  void stop_capture();
  void cut(std::uint64_t at);
  void finish(const machine::SessionCommand::Finish& f);
  void drain_pieces();
  void collect_unqueued(Shared& shared);
  void collect_gaps(Shared& shared);
  bool notice_failure(Shared& shared);
  void hand_spans(const Monitor& monitor);
  void disk_rule(std::optional<std::uint64_t> free);
  const RecordingFacts* find_recording(std::string_view local_id) const;
  std::optional<std::uint64_t> ended_offset(std::string_view local_id, const api::types::DateTime& ended_at) const;
  void add_notice(Notice n) { notices_.push_back(std::move(n)); }
  // Enters again what the queue refused (a full disk, say) of meetings that have ended.
  void requeue();
  // A discard the journal refused: the audio goes now, and a marker keeps the discard owed across
  // a restart without a journal write.
  void keep_discard(const std::string& local_id);
  // The queue's discard of a meeting with a marker; false while the journal refuses it.
  bool settle_discard(const std::string& local_id);

  machine::Session session_;
  std::optional<std::uint64_t> cut_at_;
  std::optional<std::uint64_t> stats_at_;
  std::pair<base::Sender<PieceMsg>, base::Receiver<PieceMsg>> piece_;  // unbounded: a pump never waits
  std::optional<Monitor> monitor_;
  std::filesystem::path root_;
  std::vector<Notice> notices_;
  std::vector<std::string> unqueued_;
  // An ended meeting the queue could not take whole: its refused pieces and then its finish are
  // tried again on the ticks that find room, for as long as the queue holds it as recording.
  struct Owed {
    RecordingFacts facts;
    std::uint64_t end_ms = 0;
    // The queue never had the meeting (refused at its start), so a missing row is no removal.
    bool enter = false;
  };
  std::vector<Owed> owed_;
  // Discards the journal refused: until one goes in, the row still says recording and would be
  // finished and sent like any other.
  std::vector<std::string> discards_owed_;
  std::optional<std::string> mic_device_;
  std::optional<std::string> persisted_;
  std::shared_ptr<const clock::Clock> clock_;
  std::shared_ptr<queue::UploadQueue> queue_;
  std::unique_ptr<capture::MicSource> mic_;
  std::unique_ptr<capture::CallSource> call_;
  MuteFor mute_for_;
  std::unique_ptr<SessionUi> ui_;
  FreeDisk free_disk_;
  pieces::writer::Limits limits_;
  std::shared_ptr<Shared> shared_;
  bool capturing_ = false;
  bool call_gave_up_noted_ = false;
  bool mic_gave_up_noted_ = false;
  bool queue_full_seen_ = false;
  bool disk_low_ = false;
};

}  // namespace movrel_desktop_lib::session::controller
