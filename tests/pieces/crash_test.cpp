// A writer killed with SIGKILL at random moments: after repair every piece decodes, both tracks
// hold the same numbers, and no piece the writer reported closed has changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "base/crypto.hpp"
#include "pieces/piece_reader.hpp"
#include "pieces/recover.hpp"
#include "pieces/writer.hpp"

namespace movrel_desktop_lib::pieces {
namespace {

using piece_test::TempDir;

// The child: writes a meeting, tells the parent after every push, logs every closed piece.
struct Signals {
  std::vector<float> mic, call;
};

// Mostly digital silence, which costs the encoder nothing, with bursts of voice.
Signals make_signals() {
  Signals s{piece_test::voice(48000, 48000, 1), piece_test::voice(44100, 44100, 2)};
  for (std::size_t i = 0; i < s.mic.size(); ++i) s.mic[i] *= (i / 4800) % 4 == 0 ? 1.0f : 0.0f;
  for (std::size_t i = 0; i < s.call.size(); ++i) s.call[i] *= (i / 4410) % 4 == 1 ? 1.0f : 0.0f;
  return s;
}

[[noreturn]] void write_meeting(const std::filesystem::path& folder, const Signals& sig, int progress_fd, int log_fd) {
  const auto& mic = sig.mic;
  const auto& call = sig.call;
  auto w = writer::MeetingWriter::new_continuing(folder, {Track::Mic, Track::Call}, 5'000, {400, 8'388'608, 28000}, 0);
  if (!w) ::_exit(3);
  w->set_mute_spans({{700, 1'100}});
  auto log = [&](const std::vector<ClosedPiece>& closed) {
    for (const auto& p : closed) {
      const std::string line = std::string(track_str(p.track)) + " " + std::to_string(p.n) + " " + p.sha256 + " " +
                               std::to_string(p.bytes) + "\n";
      if (::write(log_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
    }
  };
  for (std::uint64_t step = 0; step < 8; ++step) {  // 4 s of meeting in 500 ms chunks, as capture hands them over
    const std::size_t m = (step % 2) * 24000, c = (step % 2) * 22050;
    auto a = w->push(PcmChunk{{mic.begin() + m, mic.begin() + m + 24000}, 5'000 + step * 500, 48000, Track::Mic});
    auto b = w->push(PcmChunk{{call.begin() + c, call.begin() + c + 22050}, 5'000 + step * 500 + 3, 44100, Track::Call});
    if (!a || !b) ::_exit(5);
    log(*a);
    log(*b);
    const char tick = 1;
    if (::write(progress_fd, &tick, 1) != 1) ::_exit(6);
  }
  auto last = std::move(*w).finish(4'000);
  if (!last) ::_exit(7);
  log(*last);
  ::_exit(0);
}

struct Logged {
  std::string sha256;
  std::uint64_t bytes = 0;
};

TEST(CrashRepair, KilledWriterLeavesRepairablePiecesAndLosesNoClosedOne) {
  TempDir root;
  const Signals signals = make_signals();
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> ticks(0, 8);
  std::uniform_int_distribution<int> spin_us(0, 4000);
  int finished_runs = 0;
  std::size_t repaired_files = 0;
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE(run);
    const auto folder = root / ("m" + std::to_string(run));
    const auto log_path = root / ("closed" + std::to_string(run));
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(log_fd, 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      write_meeting(folder, signals, pipe_fds[1], log_fd);
    }
    ::close(pipe_fds[1]);
    ::close(log_fd);
    // Kill once the child has made a random amount of progress; it keeps writing meanwhile.
    const int wait_for = ticks(rng);
    char buf;
    for (int seen = 0; seen < wait_for && ::read(pipe_fds[0], &buf, 1) == 1; ++seen) {
    }
    // ...and a few microseconds more, so the kill lands anywhere inside the next step.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us(rng));
    while (std::chrono::steady_clock::now() < until) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_fds[0]);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ++finished_runs;
    }

    std::map<std::string, Logged> logged;  // "mic/0003.opus" -> what the writer reported
    {
      const auto text = piece_test::slurp(log_path);
      std::istringstream in(std::string(text.begin(), text.end()));
      std::string track, sha;
      std::uint32_t n = 0;
      std::uint64_t bytes = 0;
      while (in >> track >> n >> sha >> bytes) logged[track + "/" + piece_file_name(n)] = {sha, bytes};
    }

    std::set<std::string> names[2];
    for (Track t : kTracks) {
      const auto dir = folder / std::string(track_str(t));
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const auto rel = std::string(track_str(t)) + "/" + e.path().filename().string();
        auto r = recover::recover_partial(e.path());
        ASSERT_TRUE(r) << rel << ": " << r.error().message();
        ASSERT_TRUE(r->has_value()) << rel;
        ++repaired_files;
        if (auto it = logged.find(rel); it != logged.end()) {
          EXPECT_EQ((*r)->sha256, it->second.sha256) << rel << " was closed and has changed";
          EXPECT_EQ((*r)->bytes, it->second.bytes) << rel;
        }
        auto again = recover::recover_partial(e.path());
        ASSERT_TRUE(again && again->has_value());
        EXPECT_EQ(**again, **r) << rel;
        names[static_cast<int>(t)].insert(e.path().filename().string());
      }
    }
    for (const auto& [rel, _] : logged) EXPECT_TRUE(std::filesystem::exists(folder / rel)) << rel << " was lost";

    // A number present on one track only gets a silent piece on the other.
    for (Track t : kTracks) {
      const int i = static_cast<int>(t);
      for (const auto& name : names[1 - i]) {
        if (names[i].count(name) != 0) continue;
        auto s = recover::write_silent_piece(folder / std::string(track_str(t)) / name);
        ASSERT_TRUE(s) << s.error().message();
      }
    }
    for (Track t : kTracks) {
      const auto dir = folder / std::string(track_str(t));
      if (!std::filesystem::exists(dir)) continue;
      std::set<std::string> now;
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        now.insert(e.path().filename().string());
        EXPECT_EQ(piece_test::read_piece(e.path()).error, "") << e.path();
      }
      std::set<std::string> all = names[0];
      all.insert(names[1].begin(), names[1].end());
      EXPECT_EQ(now, all);
    }
    std::filesystem::remove_all(folder);
  }
  // The random moments reached into the pieces, not only before or after them.
  EXPECT_GT(repaired_files, 100u);
  EXPECT_LT(finished_runs, 100);
}

}  // namespace
}  // namespace movrel_desktop_lib::pieces
