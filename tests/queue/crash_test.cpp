// The journal survives kill -9 at any moment: whatever a call reported as done is there afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "fixture.hpp"

namespace movrel_desktop_lib::testing {
namespace {

// A process killed with SIGKILL leaves the page cache behind, so the disk's own syncs play no part
// here: a memory-backed folder keeps the 100 rounds quick.
class CrashTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    use_memory_folder();
  }
};

// The child: enters meetings and pieces in a loop and writes one line per call after it returned.
[[noreturn]] void enter_until_killed(const fs::path& journal, const fs::path& root, int round, int out_fd) {
  auto clock = std::make_shared<FakeClock>();
  auto q = queue::UploadQueue::open(journal, root, nullptr, clock, "u1");
  if (!q) _exit(3);
  auto say = [&](const std::string& line) {
    if (::write(out_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  };
  for (int j = 0; j < 100'000; ++j) {
    const std::string id = "r" + std::to_string(round) + "-" + std::to_string(j);
    if (!(*q)->add_meeting({id, "u1", create_request(id)})) _exit(5);
    say("M " + id + "\n");
    for (const auto track : pieces::kTracks) {
      pieces::ClosedPiece p;
      p.track = track;
      p.n = 0;
      p.path = root / id / std::string(pieces::track_str(track)) / "0000.opus";
      fs::create_directories(p.path.parent_path());
      { std::ofstream(p.path) << "opus"; }
      p.bytes = 4;
      p.sha256 = "sum";
      if (!(*q)->add_piece(id, p)) _exit(6);
      say("P " + id + " " + std::string(pieces::track_str(track)) + "\n");
    }
  }
  _exit(0);
}

TEST_F(CrashTest, EveryReportedEntrySurvivesKillNine) {
  std::mt19937 rng(20270115);
  std::uniform_int_distribution<int> delay_us(0, 15'000);
  std::vector<std::string> meetings;
  std::vector<std::pair<std::string, std::string>> pieces_seen;

  for (int round = 0; round < 100; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      enter_until_killed(journal_, root_, round, fds[1]);
    }
    ::close(fds[1]);
    std::string out;
    // Most kills land while entries are being made: wait for the first one. Every fifth lands
    // anywhere, opening and migration included.
    if (round % 5 != 0) {
      pollfd pfd{fds[0], POLLIN, 0};
      ASSERT_EQ(::poll(&pfd, 1, 10'000), 1) << "the child never entered anything";
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng) * 3));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << WEXITSTATUS(status);

    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    std::istringstream lines(out);
    std::string kind, id, track;
    while (lines >> kind >> id) {
      if (kind == "M") {
        meetings.push_back(id);
      } else {
        lines >> track;
        pieces_seen.emplace_back(id, track);
      }
    }
  }
  EXPECT_GT(meetings.size(), 50u) << "the children hardly ran; the kills prove little";

  ASSERT_TRUE(open());
  EXPECT_EQ(query_text("PRAGMA integrity_check"), "ok");
  for (const auto& id : meetings) EXPECT_EQ(queue_->known(id), true) << id;
  for (const auto& [id, track] : pieces_seen) {
    bool found = false;
    for (const auto& p : queue_->pieces(id)) found = found || pieces::track_str(p.track) == track;
    EXPECT_TRUE(found) << id << " " << track;
  }
  EXPECT_EQ(sqlite3("'PRAGMA integrity_check' 'PRAGMA foreign_key_check'"), "ok\n");
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
