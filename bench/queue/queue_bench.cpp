// The queue reads that run on a cadence: the figures (the snapshot, every second), the unsent list
// (the snapshot) and the meeting look-up (the transcriber), over journals of 500 and 5,000 meetings
// of 40 pieces each. Then the worker's pass in two shapes of journal at both sizes: a backlog (every
// meeting waiting) and a history (50 meetings waiting after all the others done), picking the next
// step or finding nothing due, and the figures again, each as repeated with the journal unchanged
// and as after a change (of another table, or of one waiting meeting).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "base/time.hpp"
#include "queue/db/journal.hpp"
#include "queue/records.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/uploader.hpp"
#include "support/clock/fake_clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace movrel_desktop_lib;

constexpr int kPiecesPerTrack = 20;  // 40 pieces a meeting

struct Journal {
  fs::path dir;
  std::shared_ptr<queue::UploadQueue> queue;
  ~Journal() {
    queue.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// 40 closed pieces of ten minutes for one meeting.
void insert_pieces(queue::db::Database& conn, const fs::path& root, const std::string& id) {
  for (int n = 0; n < kPiecesPerTrack; ++n) {
    for (const auto track : pieces::kTracks) {
      pieces::ClosedPiece p;
      p.path = root / id / std::string(pieces::track_str(track)) / pieces::piece_file_name(n);
      p.sha256 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
      p.bytes = 2'000'000;
      p.start_offset_ms = 600'000ULL * n;
      p.duration_ms = 600'000;
      p.n = static_cast<std::uint32_t>(n);
      p.track = track;
      if (!queue::db::insert_piece(conn, id, p, p.path.string())) std::abort();
    }
  }
}

// A backlog as bad as it gets: every meeting still active, half of each meeting's pieces confirmed,
// two accounts, some held rows and a tenth still recording.
std::unique_ptr<Journal> build(int meetings) {
  auto j = std::make_unique<Journal>();
  std::string templ = (fs::temp_directory_path() / "movrel-queue-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  j->dir = templ;
  const fs::path journal = j->dir / "queue.sqlite3";
  const fs::path root = j->dir / "queue";
  {
    auto conn = queue::db::open(journal);
    if (!conn) std::abort();
    (void)conn->exec("PRAGMA synchronous = OFF");
    auto tx = queue::db::sql::Transaction::begin(*conn);
    if (!tx) std::abort();
    for (int i = 0; i < meetings; ++i) {
      const std::string id = "meeting-" + std::to_string(i);
      const std::string user = i % 3 == 2 ? "u2" : "u1";
      const std::string body = R"({"clientMeetingId":")" + id + R"(","windowTitle":"Weekly sync )" +
                               std::to_string(i) + R"(","tracks":["mic","call"],"private":false})";
      if (!queue::db::insert_meeting(*conn, id, user, body, "Weekly sync " + std::to_string(i), 1'000'000 + i)) {
        std::abort();
      }
      insert_pieces(*conn, root, id);
    }
    (void)conn->exec(
        "UPDATE meetings SET state = 'closed' WHERE CAST(substr(local_id, 9) AS INTEGER) % 10 <> 0;"
        "UPDATE pieces SET state = 'confirmed' WHERE n < 10;"
        "UPDATE meetings SET held = 'not_found' WHERE CAST(substr(local_id, 9) AS INTEGER) % 50 = 1;"
        "UPDATE meetings SET server_id = 'srv-' || local_id WHERE CAST(substr(local_id, 9) AS INTEGER) % 2 = 0;"
        "INSERT INTO accounts VALUES ('u2', 'two@example.com');");
    if (!tx->commit()) std::abort();
    (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  auto q = queue::UploadQueue::open(journal, root, nullptr, testing::make_fake_clock(), "u1");
  if (!q) std::abort();
  j->queue = *q;
  return j;
}

queue::UploadQueue& journal_of(int meetings) {
  static std::map<int, std::unique_ptr<Journal>> built;
  auto& j = built[meetings];
  if (!j) j = build(meetings);
  return *j->queue;
}

void BM_Stats(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(q.stats());
}

void BM_UnsentList(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(q.unsent_meetings_for("u1"));
}

void BM_LookupRecording(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  const transcribe::MeetingLookup& lookup = q;
  for (auto _ : state) benchmark::DoNotOptimize(lookup.recording());
}

void BM_LookupOneMeeting(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  const transcribe::MeetingLookup& lookup = q;
  const std::string id = "meeting-" + std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup.server_id(id));
    benchmark::DoNotOptimize(lookup.finish_sent(id));
    benchmark::DoNotOptimize(lookup.known(id));
  }
}

// The counts behind the figures: the queued totals from the pieces (made at open and after another
// connection's change; the figures then follow the queue's own changes), the held rows (through
// their own indexes) and the active meetings read whole.
void BM_QueuedTotals(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(q.read([](queue::db::Database& c) { return queue::db::queued_totals(c); }));
}

void BM_RetryableHeldCount(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.read([](queue::db::Database& c) { return queue::db::retryable_held_count(c); }));
  }
}

void BM_ActiveMeetings(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.read([](queue::db::Database& c) { return queue::db::active_meetings(c); }));
  }
}

BENCHMARK(BM_QueuedTotals)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetryableHeldCount)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActiveMeetings)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnsentList)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupRecording)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupOneMeeting)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// ---- the pass and the figures by shape ----

constexpr std::int64_t kNowMs = 1'800'000'000'000;  // the fake clock's wall time
constexpr int kWaitingInHistory = 50;

enum class Shape : int { Backlog = 0, History = 1 };
enum class Due : int { Now = 0, Later = 1 };

struct Shaped {
  std::unique_ptr<Journal> journal;
  std::shared_ptr<queue::worker::Uploader> uploader;
};

// A whole create request, as the worker reads it before its create call.
std::string create_body(const std::string& id, int i) {
  namespace types = api::types;
  types::CreateMeetingRequest r;
  r.client_meeting_id = id;
  r.started_at = *base::time::parse_rfc3339("2027-01-15T08:00:00Z");
  r.trigger = types::RecordTrigger::Auto;
  r.app = types::CallApp::Zoom;
  r.window_title = "Weekly sync " + std::to_string(i);
  r.tracks = {pieces::Track::Mic, pieces::Track::Call};
  r.app_version = "1.0.8";
  r.os = {types::OsName::Macos, "14.5"};
  auto text = queue::records::create_json(r);
  if (!text) std::abort();
  return *text;
}

// Done meetings first (all pieces confirmed, finish sent), then the waiting ones, none of which has
// reached the service yet: each waits for its create call, due now or in half an hour.
Shaped build_shaped(int meetings, Shape shape, Due due) {
  const int waiting = shape == Shape::Backlog ? meetings : kWaitingInHistory;
  Shaped out{std::make_unique<Journal>(), nullptr};
  Journal& j = *out.journal;
  std::string templ = (fs::temp_directory_path() / "movrel-queue-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  j.dir = templ;
  const fs::path journal = j.dir / "queue.sqlite3";
  const fs::path root = j.dir / "queue";
  {
    auto conn = queue::db::open(journal);
    if (!conn) std::abort();
    (void)conn->exec("PRAGMA synchronous = OFF");
    auto tx = queue::db::sql::Transaction::begin(*conn);
    if (!tx) std::abort();
    for (int i = 0; i < meetings; ++i) {
      const std::string id = "meeting-" + std::to_string(i);
      const std::string body = create_body(id, i);
      if (!queue::db::insert_meeting(*conn, id, "u1", body, "Weekly sync " + std::to_string(i), 1'000'000 + i)) {
        std::abort();
      }
      insert_pieces(*conn, root, id);
    }
    const std::string done_below = std::to_string(1'000'000 + meetings - waiting);
    const std::string later = std::to_string(due == Due::Now ? 0 : kNowMs + 1'800'000);
    const std::string sql =
        "UPDATE meetings SET state = 'done', server_id = 'srv-' || local_id, create_tried = 1, finish_sent = 1, "
        "finish_body = '{}' WHERE created_at < " + done_below + ";"
        "UPDATE pieces SET state = 'confirmed' WHERE local_id IN (SELECT local_id FROM meetings WHERE state = 'done');"
        "UPDATE meetings SET state = 'closed', create_tried = 1, next_attempt_at = " + later +
        " WHERE state <> 'done';"
        "INSERT INTO accounts VALUES ('u1', 'one@example.com');";
    if (!conn->exec(sql.c_str())) std::abort();
    if (!tx->commit()) std::abort();
    (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // No service: a due create ends the pass at once, after the pick, with nothing changed.
  auto q = queue::UploadQueue::open(journal, root, nullptr, testing::make_fake_clock(), "u1");
  if (!q) std::abort();
  j.queue = *q;
  out.uploader = std::make_shared<queue::worker::Uploader>(j.queue);
  return out;
}

Shaped& shaped(const benchmark::State& state, Due due) {
  static std::map<std::tuple<int, int, int>, Shaped> built;
  const auto key = std::tuple{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(due)};
  auto& s = built[key];
  if (!s.journal) s = build_shaped(std::get<0>(key), static_cast<Shape>(std::get<1>(key)), due);
  return s;
}

// A change of one row that moves no due time, as a new piece or a confirmation elsewhere would.
void touch(queue::UploadQueue& q) {
  (void)q.write([](queue::db::Database& c) { return c.exec("UPDATE accounts SET email = email"); });
}

// A change of one waiting meeting's row that moves no due time, as a title or a state would.
void touch_meeting(queue::UploadQueue& q, const std::string& id) {
  (void)q.write([&](queue::db::Database& c) {
    auto st = c.prepare("UPDATE meetings SET updated_at = updated_at + 1 WHERE local_id = ?1");
    if (!st) return queue::db::Result<std::int64_t>(std::unexpected(st.error()));
    st->bind(1, std::string_view(id));
    return st->run();
  });
}

void BM_PassPick(benchmark::State& state) {
  auto& s = shaped(state, Due::Now);
  for (auto _ : state) benchmark::DoNotOptimize(s.uploader->run_once_blocking());
}

void BM_PassNothingDue(benchmark::State& state) {
  auto& s = shaped(state, Due::Later);
  for (auto _ : state) benchmark::DoNotOptimize(s.uploader->run_once_blocking());
}

void BM_PassNothingDueAfterChange(benchmark::State& state) {
  auto& s = shaped(state, Due::Later);
  for (auto _ : state) {
    touch(*s.journal->queue);
    benchmark::DoNotOptimize(s.uploader->run_once_blocking());
  }
}

void BM_PassNothingDueAfterMeetingChange(benchmark::State& state) {
  auto& s = shaped(state, Due::Later);
  const std::string newest = "meeting-" + std::to_string(state.range(0) - 1);
  // The pass alone: the change's own write (a synced commit of a meeting's pages) is far dearer.
  for (auto _ : state) {
    state.PauseTiming();
    touch_meeting(*s.journal->queue, newest);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.uploader->run_once_blocking());
  }
}

void BM_StatsShaped(benchmark::State& state) {
  auto& s = shaped(state, Due::Later);
  for (auto _ : state) benchmark::DoNotOptimize(s.journal->queue->stats());
}

void BM_StatsShapedAfterChange(benchmark::State& state) {
  auto& s = shaped(state, Due::Later);
  for (auto _ : state) {
    touch(*s.journal->queue);
    benchmark::DoNotOptimize(s.journal->queue->stats());
  }
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"meetings", "history"});
  for (int shape : {0, 1}) {
    for (int meetings : {500, 5000}) b->Args({meetings, shape});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PassPick)->Apply(shapes);
BENCHMARK(BM_PassNothingDue)->Apply(shapes);
BENCHMARK(BM_PassNothingDueAfterChange)->Apply(shapes);
// A fixed count: the time measured leaves out the write, which would otherwise set the count.
BENCHMARK(BM_PassNothingDueAfterMeetingChange)->Apply(shapes)->Iterations(300);
BENCHMARK(BM_StatsShaped)->Apply(shapes);
BENCHMARK(BM_StatsShapedAfterChange)->Apply(shapes);

}  // namespace

namespace {

// For comparison only: the same figures with a page cache that holds the whole journal (the
// connection's default holds about 2 MiB, so every scan of the pieces reads the file again).
// Registered last because it changes the shared connection for what runs after it.
void BM_StatsWholeFileCache(benchmark::State& state) {
  auto& q = journal_of(static_cast<int>(state.range(0)));
  (void)q.read([](queue::db::Database& c) { return c.exec("PRAGMA cache_size = -262144"); });
  for (auto _ : state) benchmark::DoNotOptimize(q.stats());
  (void)q.read([](queue::db::Database& c) { return c.exec("PRAGMA cache_size = -2000"); });
}

BENCHMARK(BM_StatsWholeFileCache)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
