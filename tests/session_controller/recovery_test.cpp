// Start-up recovery against folders and journals left by an interrupted run.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/log.hpp"
#include "pieces/recover.hpp"
#include "session_controller/rig.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::session::controller::testing {
namespace {

class RecoveryTest : public Rig {
 protected:
  void queue_piece(const std::string& id, pieces::Track t, std::uint32_t n, std::uint64_t start) {
    const auto path = root_ / id / pieces::track_str(t) / pieces::piece_file_name(n);
    auto silent = pieces::recover::write_silent_piece(path);
    ASSERT_TRUE(silent.has_value());
    ASSERT_TRUE(queue_->add_piece(id, {path, silent->sha256, silent->bytes, start, silent->duration_ms, n, t}));
  }
  bool queued(const std::string& id, pieces::Track t, std::uint32_t n) {
    const auto all = queue_->pieces(id);
    return std::ranges::any_of(all, [&](const auto& p) { return p.track == t && p.n == n; });
  }
  bool finished(const std::string& id) {
    const auto r = row(id);
    return r && r->finish_body.has_value();
  }
  // A piece file the queue has not heard of, as a crash leaves it.
  void stray_piece(const std::string& id, pieces::Track t, std::uint32_t n) {
    ASSERT_TRUE(pieces::recover::write_silent_piece(root_ / id / pieces::track_str(t) / pieces::piece_file_name(n)));
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A recovery that never returns ends the run with a message rather than hanging it.
  void launch_or_abort() {
    std::atomic<bool> done{false};
    std::thread t([&] {
      ctrl_->launch();
      done = true;
    });
    if (!movrel_desktop_lib::testing::eventually([&] { return done.load(); })) {
      std::fputs("start-up recovery did not return\n", stderr);
      std::abort();
    }
    t.join();
  }
};

TEST(PieceNumbers, OnlyNumberedOpusFilesCount) {
  const auto dir = fs::temp_directory_path() / fmt::format("ctrl-numbers-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"0000.opus", "0007.opus", "+12.opus", "x.opus", "0001.ogg", "++3.opus", ".opus",
                           "-4.opus", "99999999999.opus", "5.opus.tmp"})
    std::ofstream(dir / name) << "x";
  auto numbers = piece_numbers(dir);
  std::ranges::sort(numbers);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 7, 12}));
  fs::remove_all(dir);
}

TEST_F(RecoveryTest, ACrashedRecordingIsRepairedAndTakenUpAgain) {
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  const std::string id = ctrl_->session().held()->facts.local_id;
  feed(0, 4'000);
  ctrl_->abort();  // the process dies: the open pieces stay as they were
  const auto mic_file = root_ / id / "mic" / "0000.opus";
  ASSERT_TRUE(fs::exists(mic_file));
  fs::resize_file(mic_file, fs::file_size(mic_file) - 7);  // a torn last page
  EXPECT_TRUE(queue_->pieces(id).empty());

  clock_->advance(60'000);
  build();
  ctrl_->launch();

  for (auto t : pieces::kTracks) EXPECT_TRUE(queued(id, t, 0)) << pieces::track_str(t);
  const auto rows = queue_->read([&](queue::db::Database& c) { return queue::db::pieces_of(c, id); });
  ASSERT_TRUE(rows.has_value());
  for (const auto& r : *rows) EXPECT_EQ(r.sha256, file_sha(r.path)) << r.path;
  // Same user, a minute later, call track: waiting for the call to come back.
  ASSERT_NE(ctrl_->session().held(), nullptr);
  EXPECT_EQ(ctrl_->session().held()->facts.local_id, id);
  EXPECT_TRUE(std::holds_alternative<machine::Waiting>(ctrl_->session().phase));
  EXPECT_FALSE(finished(id));
}

// Some file systems leave zeros where a file's first blocks were when the machine stops: such a
// file is set aside and its number filled as if it were missing. A file that is merely not a
// piece of ours stays where it is.
TEST_F(RecoveryTest, APieceThatLostItsFirstPageIsSetAsideAndItsNumberFilled) {
  base::log::Capture logs;
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  const std::string id = ctrl_->session().held()->facts.local_id;
  feed(0, 4'000);
  ctrl_->abort();
  const auto call_folder = root_ / id / "call";
  std::string lost = slurp(call_folder / "0000.opus");
  std::fill_n(lost.begin(), std::min<std::size_t>(lost.size(), 4096), '\0');
  std::ofstream(call_folder / "0000.opus", std::ios::binary | std::ios::trunc) << lost;

  const std::vector<pieces::Track> both = {pieces::Track::Mic, pieces::Track::Call};
  stored_meeting("m-other", 300'000, both);
  queue_piece("m-other", pieces::Track::Mic, 0, 0);
  const std::string wav("RIFF\x24\0\0\0WAVEfmt ", 16);
  fs::create_directories(root_ / "m-other" / "call");
  std::ofstream(root_ / "m-other" / "call" / "0000.opus", std::ios::binary) << wav;

  clock_->advance(60'000);
  build();
  ctrl_->launch();

  const auto all = queue_->pieces(id);
  const auto find = [&](pieces::Track t) {
    return std::ranges::find_if(all, [&](const auto& p) { return p.track == t && p.n == 0; });
  };
  ASSERT_NE(find(pieces::Track::Mic), all.end());
  ASSERT_NE(find(pieces::Track::Call), all.end());
  EXPECT_EQ(find(pieces::Track::Call)->duration_ms, 20u);
  EXPECT_EQ(find(pieces::Track::Call)->start_offset_ms, find(pieces::Track::Mic)->start_offset_ms);
  const auto rows = queue_->read([&](queue::db::Database& c) { return queue::db::pieces_of(c, id); });
  ASSERT_TRUE(rows.has_value());
  for (const auto& r : *rows) EXPECT_EQ(r.sha256, file_sha(r.path)) << r.path;
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(call_folder))
    if (e.path().filename() != "0000.opus") aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  const std::string name = aside[0].filename().string();
  EXPECT_TRUE(name.starts_with("0000.opus.corrupt-") && name.ends_with("Z")) << name;
  EXPECT_EQ(slurp(aside[0]), lost);
  EXPECT_TRUE(logs.has("a piece file lost its first page: set aside as " + name));

  EXPECT_FALSE(queued("m-other", pieces::Track::Call, 0));
  EXPECT_EQ(slurp(root_ / "m-other" / "call" / "0000.opus"), wav);
  EXPECT_TRUE(logs.has("a piece file is not an Ogg stream: left alone"));
}

TEST_F(RecoveryTest, APieceMissingOnOneTrackGetsASilentPiece) {
  stored_meeting("m-silent", 60'000, {pieces::Track::Mic, pieces::Track::Call});
  queue_piece("m-silent", pieces::Track::Mic, 3, 4'000);
  ctrl_->launch();
  const auto all = queue_->pieces("m-silent");
  const auto call = std::ranges::find_if(all, [](const auto& p) { return p.track == pieces::Track::Call; });
  ASSERT_NE(call, all.end());
  EXPECT_EQ(call->n, 3u);
  EXPECT_EQ(call->start_offset_ms, 4'000u);
  EXPECT_EQ(call->duration_ms, 20u);
  EXPECT_TRUE(fs::exists(root_ / "m-silent" / "call" / "0003.opus"));
}

TEST_F(RecoveryTest, AMicrophoneOnlyMeetingGetsNoSilentPieces) {
  stored_meeting("m-room", 60'000, {pieces::Track::Mic});
  queue_piece("m-room", pieces::Track::Mic, 0, 0);
  ctrl_->launch();
  EXPECT_EQ(queue_->pieces("m-room").size(), 1u);
  EXPECT_TRUE(finished("m-room"));  // in person: never taken over
}

TEST_F(RecoveryTest, FactsInAnotherMeetingsFolderAreIgnored) {
  base::log::Capture logs;
  stored_meeting("m-real", 60'000, {pieces::Track::Mic}, false, "m-other");
  ctrl_->launch();
  EXPECT_TRUE(logs.has("a facts file sits in another meeting's folder: ignored"));
  EXPECT_FALSE(queue_->meeting_info("m-real").has_value());
  EXPECT_TRUE(fs::exists(root_ / "m-other" / "facts.json"));
}

TEST_F(RecoveryTest, FactsOfAMeetingTheQueueFinishedAreRemoved) {
  const auto f = stored_meeting("m-done", 60'000, {pieces::Track::Mic});
  ASSERT_TRUE(queue_->set_finish("m-done", meta::finish_body(f, 1'000)));
  ctrl_->launch();
  EXPECT_FALSE(fs::exists(root_ / "m-done" / "facts.json"));
  EXPECT_EQ(ctrl_->session().held(), nullptr);
}

TEST_F(RecoveryTest, AMeetingKnownOnlyToTheJournalIsFinishedAndNeverHandedOver) {
  base::log::Capture logs;
  stored_meeting("m-journal", 60'000, {pieces::Track::Mic, pieces::Track::Call});
  fs::remove(root_ / "m-journal" / "facts.json");
  queue_piece("m-journal", pieces::Track::Mic, 0, 0);
  ctrl_->launch();
  EXPECT_TRUE(logs.has("a meeting has no usable facts: finished from the journal"));
  EXPECT_TRUE(finished("m-journal"));
  EXPECT_EQ(ctrl_->session().held(), nullptr);
}

TEST_F(RecoveryTest, OfTwoUnfinishedMeetingsTheOlderIsFinishedAndTheNewerHandedOver) {
  stored_meeting("m-old", 300'000, {pieces::Track::Mic, pieces::Track::Call});
  queue_piece("m-old", pieces::Track::Mic, 0, 0);
  queue_piece("m-old", pieces::Track::Call, 0, 0);
  stored_meeting("m-new", 60'000, {pieces::Track::Mic, pieces::Track::Call}, /*queued=*/false);
  ctrl_->launch();
  EXPECT_TRUE(finished("m-old"));
  EXPECT_FALSE(fs::exists(root_ / "m-old" / "facts.json"));
  // Re-entered in the queue, then handed to the session.
  ASSERT_TRUE(queue_->meeting_info("m-new").has_value());
  ASSERT_NE(ctrl_->session().held(), nullptr);
  EXPECT_EQ(ctrl_->session().held()->facts.local_id, "m-new");
  EXPECT_FALSE(finished("m-new"));
}

// A stray file with the last 32-bit number, or with a number far above the others, must neither
// stall start-up nor let a continuing writer wrap back over pieces already queued.
TEST_F(RecoveryTest, PieceNumbersFarApartOrAtTheLastNumberKeepRecoveryShortAndNothingWraps) {
  constexpr std::uint32_t kFar = 3'000'000'000;
  base::log::Capture logs;
  const auto both = std::vector<pieces::Track>{pieces::Track::Mic, pieces::Track::Call};
  stored_meeting("m-far", 300'000, both);
  queue_piece("m-far", pieces::Track::Mic, 0, 0);
  stray_piece("m-far", pieces::Track::Mic, kFar);
  stored_meeting("m-last", 60'000, both);
  queue_piece("m-last", pieces::Track::Mic, 0, 0);
  queue_piece("m-last", pieces::Track::Call, 0, 0);
  stray_piece("m-last", pieces::Track::Mic, kLastPieceNumber);
  const auto mic0_sha = file_sha(root_ / "m-last" / "mic" / "0000.opus");

  launch_or_abort();

  // The far piece is entered and gets its silent partner; so does its lone neighbour.
  EXPECT_TRUE(finished("m-far"));
  for (auto t : pieces::kTracks)
    for (std::uint32_t n : {0u, kFar}) EXPECT_TRUE(queued("m-far", t, n)) << pieces::track_str(t) << n;
  // The last number is refused, logged and left on disk; the meeting's other pieces stay.
  EXPECT_TRUE(logs.has("a piece file's number leaves no room for another: left alone"));
  EXPECT_EQ(queue_->pieces("m-last").size(), 2u);
  EXPECT_TRUE(fs::exists(root_ / "m-last" / "mic" / fmt::format("{}.opus", kLastPieceNumber)));
  ASSERT_NE(ctrl_->session().held(), nullptr);
  EXPECT_EQ(ctrl_->session().held()->facts.local_id, "m-last");

  // The call comes back: no number is left to continue with, so the meeting ends as it stands.
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  EXPECT_EQ(ctrl_->notices(), (std::vector<Notice>{{Notice::Kind::StartFailed, "no piece number is left for this meeting"}}));
  EXPECT_TRUE(finished("m-last"));
  EXPECT_EQ(queue_->pieces("m-last").size(), 2u);
  EXPECT_EQ(file_sha(root_ / "m-last" / "mic" / "0000.opus"), mic0_sha);
}

}  // namespace
}  // namespace movrel_desktop_lib::session::controller::testing
