// A recorder killed at random moments: a child process records a tone through the real writer into
// the real queue, the parent kills it and restarts on the same folders. Each restart keeps every
// closed piece, repairs the open ones, gives every piece number on both tracks, and takes the
// meeting up again or finishes it by the length of the break.
#include <map>
#include <random>
#include <set>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session_controller/rig.hpp"
#include "support/child.hpp"

namespace movrel_desktop_lib::session::controller::testing {
namespace {

constexpr std::uint64_t kChunkMs = 250;
constexpr std::uint64_t kPieceMs = 500;  // many pieces close between kills
// Breaks up to this long are taken over when the call was still running.
constexpr std::uint64_t kTakeOverLimitMs = 600'000;

// The child: restarts (recovery included), takes up or starts the call, and records until killed,
// reporting its clock after each chunk.
[[noreturn]] void record(const fs::path& dir, std::uint64_t mono_ms, int report) {
  Recorder r(dir, mono_ms, kPieceMs);
  if (!r.ctrl) ::_exit(3);
  r.ctrl->launch();
  r.ctrl->handle(SessionEvent::CallStarted{zoom_call()});
  if (r.ctrl->session().held() == nullptr || !r.call->running()) ::_exit(4);
  for (std::uint64_t k = 0;; ++k) {
    const std::uint64_t now = r.clock->mono_ms();
    if (!r.mic->deliver(tone(pieces::Track::Mic, now, kChunkMs)) || !r.call->deliver(tone(pieces::Track::Call, now, kChunkMs))) ::_exit(5);
    r.clock->advance(kChunkMs);
    if (k % 4 == 3) r.ctrl->tick();
    const std::uint64_t reached = r.clock->mono_ms();
    if (::write(report, &reached, sizeof reached) != sizeof reached) ::_exit(6);
  }
}

struct Journal {
  std::map<std::string, std::vector<queue::PieceInfo>> pieces;
  std::map<std::string, std::string> sha;  // by path
};

Journal journal_of(queue::UploadQueue& q) {
  Journal j;
  for (const auto& id : q.meetings()) {
    j.pieces[id] = q.pieces(id);
    auto rows = q.read([&](queue::db::Database& c) { return queue::db::pieces_of(c, id); });
    if (rows)
      for (const auto& r : *rows) j.sha[r.path] = r.sha256;
  }
  return j;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A killed process loses nothing the page cache holds, so the folders may live in memory: that
    // spares the loop the disk's flushes.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir_ = base / fmt::format("ctrl-kill-{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a recorder until it has reported `chunks` chunks, kills it, and gives the clock it reached.
  std::uint64_t record_and_kill(std::uint64_t from, int chunks) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      movrel_desktop_lib::testing::end_with_parent(parent);
      ::close(fds[0]);
      record(dir_, from, fds[1]);
    }
    ::close(fds[1]);
    std::uint64_t reached = from;
    for (int k = 0; k < chunks; ++k) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 30'000) != 1 || ::read(fds[0], &reached, sizeof reached) != sizeof reached) {
        ADD_FAILURE() << "the recorder stopped before it was killed";
        break;
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the recorder ended by itself, status " << WEXITSTATUS(status);
    for (std::uint64_t later = 0; ::read(fds[0], &later, sizeof later) == sizeof later;) reached = later;
    ::close(fds[0]);
    // It may have moved its clock once more without saying so.
    return reached + kChunkMs;
  }

  fs::path dir_;
};

// The wall clock set back two hours between the crash and the restart makes the meeting look as if
// it had not begun; the audio recorded after the restart still follows what was stored, on each track.
TEST_F(KillTest, AClockSetBackAcrossTheRestartNeverPlacesAudioOverTheStoredAudio) {
  const std::uint64_t now = record_and_kill(kMonoStart, 40);
  Recorder restart(dir_, now + 5'000, kPieceMs);
  ASSERT_TRUE(restart.ctrl);
  restart.clock->set_wall(restart.clock->wall() - std::chrono::hours(2));
  ASSERT_EQ(restart.queue->meetings().size(), 1u);
  const std::string id = restart.queue->meetings()[0];
  restart.ctrl->launch();
  std::uint64_t stored_end = 0;
  for (const auto& p : restart.queue->pieces(id)) stored_end = std::max(stored_end, p.start_offset_ms + p.duration_ms);
  ASSERT_GT(stored_end, 0u);
  const std::size_t stored = restart.queue->pieces(id).size();

  restart.ctrl->handle(SessionEvent::CallStarted{zoom_call()});
  ASSERT_NE(restart.ctrl->session().held(), nullptr) << "the meeting is taken up again";
  for (int k = 0; k < 24; ++k) {
    const std::uint64_t at = restart.clock->mono_ms();
    ASSERT_TRUE(restart.mic->deliver(tone(pieces::Track::Mic, at, kChunkMs)));
    ASSERT_TRUE(restart.call->deliver(tone(pieces::Track::Call, at, kChunkMs)));
    restart.clock->advance(kChunkMs);
    if (k % 4 == 3) restart.ctrl->tick();
  }

  auto queued = restart.queue->pieces(id);
  ASSERT_GT(queued.size(), stored) << "pieces were recorded after the restart";
  std::ranges::sort(queued, [](const queue::PieceInfo& a, const queue::PieceInfo& b) {
    return std::pair(a.track, a.n) < std::pair(b.track, b.n);
  });
  for (std::size_t i = 1; i < queued.size(); ++i) {
    const auto& a = queued[i - 1];
    const auto& b = queued[i];
    if (a.track != b.track) continue;
    EXPECT_GE(b.start_offset_ms, a.start_offset_ms + a.duration_ms)
        << pieces::track_str(b.track) << " piece " << b.n << " overlaps piece " << a.n;
  }
}

TEST_F(KillTest, EveryRestartKeepsClosedPiecesRepairsTheOpenOnesAndTakesTheMeetingUpOrFinishesIt) {
  std::mt19937 rng(20261216);
  std::uint64_t now = kMonoStart;
  int taken_up = 0;
  std::size_t pieces_seen = 0;
  for (int round = 0; round < 100 && !HasFailure(); ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // The writer holds back its last 1.5 s: some kills come before a round's first write.
    now = record_and_kill(now, std::uniform_int_distribution<int>(2, 16)(rng));
    const bool long_break = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
    now += long_break ? kTakeOverLimitMs + std::uniform_int_distribution<std::uint64_t>(1, 60'000)(rng)
                      : std::uniform_int_distribution<std::uint64_t>(0, 120'000)(rng);

    Recorder restart(dir_, now, kPieceMs);
    ASSERT_TRUE(restart.ctrl);
    const Journal before = journal_of(*restart.queue);
    std::string recording;
    for (const auto& id : restart.queue->meetings()) {
      const auto info = restart.queue->meeting_info(id);
      if (info && info->state == queue::db::MeetingState::Recording) {
        EXPECT_TRUE(recording.empty()) << "two meetings left recording: " << recording << ", " << id;
        recording = id;
      }
    }
    ASSERT_FALSE(recording.empty());
    restart.ctrl->launch();
    const Journal after = journal_of(*restart.queue);

    for (const auto& [path, sha] : before.sha) {
      ASSERT_TRUE(after.sha.contains(path)) << path;
      EXPECT_EQ(after.sha.at(path), sha) << "a closed piece changed: " << path;
    }
    pieces_seen = std::max(pieces_seen, after.sha.size());
    for (const auto& [id, queued] : after.pieces) {
      std::set<std::uint32_t> numbers[2];
      for (const auto& p : queued) numbers[p.track == pieces::Track::Mic ? 0 : 1].insert(p.n);
      EXPECT_EQ(numbers[0], numbers[1]) << id << ": a piece number is missing on one track";
      if (id != recording) continue;  // the others were settled before
      for (auto t : pieces::kTracks) {
        std::error_code ec;
        for (const auto& file : fs::directory_iterator(dir_ / "queue" / id / pieces::track_str(t), ec)) {
          const std::string path = file.path().string();
          ASSERT_TRUE(after.sha.contains(path)) << "a piece file was left out: " << path;
          EXPECT_EQ(after.sha.at(path), file_sha(file.path())) << path;
        }
      }
    }

    const auto* held = restart.ctrl->session().held();
    if (long_break) {
      EXPECT_EQ(held, nullptr);
      const auto row = restart.queue->read([&](queue::db::Database& c) { return queue::db::meeting(c, recording); });
      ASSERT_TRUE(row && *row);
      EXPECT_TRUE((*row)->finish_body.has_value()) << "a meeting after a long break is finished";
      EXPECT_FALSE(fs::exists(dir_ / "queue" / recording / "facts.json"));
    } else {
      ASSERT_NE(held, nullptr) << "a meeting after a short break is taken up again";
      EXPECT_EQ(held->facts.local_id, recording);
      EXPECT_TRUE(std::holds_alternative<machine::Waiting>(restart.ctrl->session().phase));
      ++taken_up;
    }
  }
  EXPECT_GT(taken_up, 0);
  EXPECT_GT(pieces_seen, 0u) << "nothing was ever written: the loop shows nothing";
}

}  // namespace
}  // namespace movrel_desktop_lib::session::controller::testing
