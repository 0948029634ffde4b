// The queue reads that run on a cadence: the figures (the snapshot, every second), the unsent list
// (the snapshot) and the meeting look-up (the transcriber), over journals of 500 and 5,000 meetings
// of 40 pieces each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "queue/db/journal.hpp"
#include "queue/handle/upload_queue.hpp"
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
          if (!queue::db::insert_piece(*conn, id, p, p.path.string())) std::abort();
        }
      }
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

// The parts of the figures that scan every piece row (no index but the primary keys).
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
