#include "transcribe/jobs/journal.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace movrel_desktop_lib::transcribe::jobs {
namespace {

using testing::TempDir;

// The real files, with any one operation made to fail on demand, and a count of syncs.
class FaultyFiles final : public JournalFiles {
 public:
  RealJournalFiles real;
  std::set<std::string, std::less<>> fail;  // of "write", "sync", "rename", "link", "copy"
  int syncs = 0;

  Done create_dirs(const Path& d) override { return real.create_dirs(d); }
  Done write(const Path& f, std::string_view b) override { return fails("write") ? err() : real.write(f, b); }
  Done sync_file(const Path& f) override {
    ++syncs;
    return fails("sync") ? err() : real.sync_file(f);
  }
  Done sync_dir(const Path& d) override {
    ++syncs;
    return fails("sync") ? err() : real.sync_dir(d);
  }
  Done rename(const Path& a, const Path& b) override { return fails("rename") ? err() : real.rename(a, b); }
  Done hard_link(const Path& a, const Path& b) override { return fails("link") ? err() : real.hard_link(a, b); }
  Done copy(const Path& a, const Path& b) override {
    if (!fails("copy")) return real.copy(a, b);
    (void)real.write(b, "half a pie");  // what a crash mid-copy leaves
    return err();
  }
  std::expected<std::string, std::error_code> read(const Path& f) override { return real.read(f); }
  bool exists(const Path& p) override { return real.exists(p); }
  Done remove_all(const Path& p) override { return real.remove_all(p); }
  Done remove_file(const Path& f) override { return real.remove_file(f); }
  std::vector<FolderEntry> list(const Path& d) override { return real.list(d); }
  std::vector<Path> files_in(const Path& d) override { return real.files_in(d); }

 private:
  bool fails(std::string_view op) const { return fail.contains(op); }
  static Done err() { return std::unexpected(std::make_error_code(std::errc::io_error)); }
};

Job sample_job(std::string id = "m1") {
  Job j;
  j.local_id = std::move(id);
  j.account_user_id = "u1";
  j.state = JobState::Queued;
  j.tracks = {pieces::Track::Mic, pieces::Track::Call};
  j.mic = {{1, "/j/mic-0001.opus", 0, 1000, "s1"}};
  j.gaps = {{5, 6}};
  j.expected_languages = {Language::Ar};
  TrackWork w;
  w.planned = Plan{Language::Ar, {std::nullopt, Language::Ar}, true, false};
  w.done_sec = 1.5;
  w.segments = {loops::Seg{0, 1.5, "مرحبا", Language::Ar, -0.2, false}};
  w.engine = "whisper.cpp/m";
  j.set_work(pieces::Track::Mic, w);
  j.set_work(pieces::Track::Call, TrackWork{});
  return j;
}

class JournalTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FaultyFiles> files = std::make_shared<FaultyFiles>();
  Journal journal{dir / "jobs", files};
  std::string job_text(const std::string& id) { return testing::slurp_bytes(dir / "jobs" / id / "job.json"); }
};

TEST_F(JournalTest, RecordIsPrettyOrderedAndReadStrictly) {
  const Job j = sample_job();
  ASSERT_TRUE(journal.save(j).has_value());
  const std::string text = job_text("m1");
  EXPECT_TRUE(text.starts_with("{\n  \"localId\": \"m1\",\n  \"accountUserId\": \"u1\",\n  \"state\": \"queued\",\n"));
  EXPECT_LT(text.find("\"call\": {"), text.find("\"mic\": {\n      \"status\""));  // work: "call" first
  EXPECT_NE(text.find("\"muteTimeline\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"serverId\": null,"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(journal.load("m1"), j);
  const auto edit = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    std::ofstream(dir / "jobs" / "m1" / "job.json") << t;
    return journal.load("m1");
  };
  EXPECT_EQ(edit("  \"serverId\": null,\n", "")->server_id, std::nullopt);
  EXPECT_EQ(edit("\"state\": \"queued\"", "\"state\": \"queued\", \"later\": [1]")->state, JobState::Queued);
  EXPECT_FALSE(edit("\"arabic\": false", "\"speech\": true").has_value())
      << "a repeated key makes the record unreadable";
  EXPECT_FALSE(edit("\"state\": \"queued\"", "\"state\": \"Queued\"").has_value());
  EXPECT_FALSE(edit("\"doneSec\": 1.5", "\"doneSec\": \"1.5\"").has_value());
  const auto no_work = edit(",\n  \"work\"", ",\n  \"later\"");
  EXPECT_FALSE(no_work.has_value());
  const auto no_arabic = edit(",\n        \"arabic\": false", "");
  ASSERT_TRUE(no_arabic.has_value());
  EXPECT_FALSE(no_arabic->work_of(pieces::Track::Mic).planned->arabic);
  EXPECT_FALSE(edit("\"speech\": true,\n", "").has_value());
  EXPECT_EQ(Job{}.work_of(pieces::Track::Call), TrackWork{});
  Job s = sample_job();
  s.mute_timeline = {{1, 2}};
  s.pauses = {{3, 4}};
  EXPECT_EQ(s.silences(pieces::Track::Mic), (std::vector<timeline::Span>{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(s.silences(pieces::Track::Call), (std::vector<timeline::Span>{{3, 4}, {5, 6}}));
}

TEST_F(JournalTest, AFailedWriteSyncOrRenameKeepsThePreviousRecord) {
  Job j = sample_job();
  ASSERT_TRUE(journal.save(j).has_value());
  for (const char* op : {"write", "sync", "rename"}) {
    files->fail = {op};
    j.state = JobState::Withdrawn;  // a state change: synced
    EXPECT_FALSE(journal.save(j).has_value()) << op;
    EXPECT_EQ(journal.load("m1")->state, JobState::Queued) << op;
  }
  files->fail.clear();
  ASSERT_TRUE(journal.save(j).has_value());
  EXPECT_EQ(journal.load("m1")->state, JobState::Withdrawn);
}

TEST_F(JournalTest, SyncsOnStateChangesOnlyNotOnProgress) {
  Job j = sample_job();
  ASSERT_TRUE(journal.save(j).has_value());  // created: synced
  EXPECT_EQ(files->syncs, 2);
  TrackWork w = j.work_of(pieces::Track::Mic);
  w.done_sec = 300;
  j.set_work(pieces::Track::Mic, w);
  ASSERT_TRUE(journal.save(j).has_value());  // progress: not synced
  EXPECT_EQ(files->syncs, 2);
  w.status = TrackStatus::Done;
  j.set_work(pieces::Track::Mic, w);
  ASSERT_TRUE(journal.save(j).has_value());
  EXPECT_EQ(files->syncs, 4);
}

TEST_F(JournalTest, KeepPieceLinksOnceAndCopiesWhole) {
  const auto piece = dir / "0012.opus";
  std::ofstream(piece) << "the whole piece";
  const auto first = journal.keep_piece("m1", pieces::Track::Mic, 12, piece);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->filename(), "mic-0012.opus");
  EXPECT_EQ(journal.keep_piece("m1", pieces::Track::Mic, 12, dir / "gone.opus"), first);
  EXPECT_EQ(journal.keep_piece("m1", pieces::Track::Call, 12345, piece)->filename(), "call-12345.opus");
  // No link possible: copied; a copy that fails leaves nothing at the final name.
  files->fail = {"link"};
  EXPECT_EQ(testing::slurp_bytes(*journal.keep_piece("m1", pieces::Track::Call, 7, piece)), "the whole piece");
  files->fail = {"link", "copy"};
  EXPECT_FALSE(journal.keep_piece("m1", pieces::Track::Call, 8, piece).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "jobs" / "m1" / "call-0008.opus"));
  EXPECT_FALSE(std::filesystem::exists(dir / "jobs" / "m1" / "call-0008.opus.tmp"));
  files->fail.clear();
  EXPECT_TRUE(journal.keep_piece("m1", pieces::Track::Call, 8, piece).has_value());
}

// A local id comes from another module's records: it must never steer a path.
TEST_F(JournalTest, EveryOperationRefusesIdsThatAreNotOnePlainName) {
  std::filesystem::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "keep.me") << "x";
  std::ofstream(dir / "jobs.json") << "x";
  const auto piece = dir / "p.opus";
  std::ofstream(piece) << "x";
  for (const char* id : {"", "..", ".", "../outside", "a/b", "a\\b", "x.y"}) {
    Job j = sample_job(id);
    EXPECT_FALSE(journal.save(j).has_value()) << id;
    EXPECT_TRUE(journal.remove(id).has_value()) << id;
    journal.withdraw(id);
    EXPECT_FALSE(journal.keep_piece(id, pieces::Track::Mic, 1, piece).has_value()) << id;
    EXPECT_FALSE(journal.load(id).has_value()) << id;
    EXPECT_FALSE(journal.body_path(id, pieces::Track::Mic).has_value()) << id;
    EXPECT_FALSE(journal.update(id, [](Job&) {}).has_value()) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "outside" / "keep.me"));
  EXPECT_TRUE(std::filesystem::exists(dir / "jobs.json"));
}

TEST_F(JournalTest, WithdrawAndListing) {
  Job collecting = sample_job("c1");
  collecting.state = JobState::Collecting;
  ASSERT_TRUE(journal.save(collecting).has_value());
  journal.withdraw("c1");
  EXPECT_FALSE(std::filesystem::exists(dir / "jobs" / "c1"));
  Job queued = sample_job("q1");
  queued.server_id = "srv";
  ASSERT_TRUE(journal.save(queued).has_value());
  const auto piece = dir / "p.opus";
  std::ofstream(piece) << "x";
  ASSERT_TRUE(journal.keep_piece("q1", pieces::Track::Mic, 1, piece).has_value());
  ASSERT_TRUE(journal.save_body("q1", pieces::Track::Mic, api::types::DeviceTranscriptRequest{}).has_value());
  EXPECT_EQ(journal.load_body("q1", pieces::Track::Mic), api::types::DeviceTranscriptRequest{});
  std::filesystem::create_directories(dir / "jobs" / "q1" / "inner");
  journal.withdraw("q1");
  const auto w = journal.load("q1");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->state, JobState::Withdrawn);
  EXPECT_TRUE(w->mic.empty() && w->work.empty());
  EXPECT_EQ(w->server_id, "srv");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "jobs" / "q1")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"inner", "job.json"}));
  // Listing: folders without a readable record and plain files are left out and left alone.
  std::filesystem::create_directories(dir / "jobs" / "empty");
  std::ofstream(dir / "jobs" / "stray") << "x";
  ASSERT_TRUE(journal.save(sample_job("a2")).has_value());
  std::vector<std::string> ids;
  for (const auto& j : journal.all()) ids.push_back(j.local_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a2", "q1"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "jobs" / "stray"));
  EXPECT_TRUE(journal.remove("q1").has_value());
  EXPECT_TRUE(journal.remove("q1").has_value());
}

TEST_F(JournalTest, ConcurrentUpdatesAndWithdrawalsLoseNothing) {
  ASSERT_TRUE(journal.save(sample_job()).has_value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        journal.update("m1", [&](Job& j) {
          TrackWork w = j.work_of(pieces::Track::Call);
          w.segments.push_back(loops::Seg{static_cast<double>(t), static_cast<double>(i), "x", std::nullopt, std::nullopt, false});
          j.set_work(pieces::Track::Call, w);
        });
      }
    });
  }
  threads.emplace_back([&] { journal.withdraw("m1"); });
  for (auto& th : threads) th.join();
  const auto j = journal.load("m1");
  ASSERT_TRUE(j.has_value());
  // Withdrawn at some point: every update after it added to an empty work; none before it survives.
  EXPECT_EQ(j->state, JobState::Withdrawn);
  const auto segs = j->work_of(pieces::Track::Call).segments.size();
  EXPECT_LE(segs, 120u);
  // Every update counted: after the withdrawal, each thread's later updates are all there, in order.
  std::map<double, double> last;
  for (const auto& s : j->work_of(pieces::Track::Call).segments) {
    if (last.contains(s.start)) {
      EXPECT_EQ(s.end, last[s.start] + 1);
    }
    last[s.start] = s.end;
  }
  for (const auto& [t, i] : last) EXPECT_EQ(i, 19) << t;
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::jobs
