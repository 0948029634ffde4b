// A writer killed at any moment leaves a "facts.json" that reads and holds one of the written
// states, never an older one than a finished write.
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "session/facts_fixture.hpp"
#include "session/meta.hpp"
#include "support/child.hpp"

namespace movrel_desktop_lib::session::meta {
namespace {

using session::testing::full_facts;
using session::testing::kId;

// State k: origin k and k % 40 pieces, so files of different sizes replace each other and a torn
// write would show.
RecordingFacts state(std::uint64_t k) {
  auto f = full_facts();
  f.origin_mono_ms = k;
  f.pieces.clear();
  for (std::uint32_t i = 0; i < k % 40; ++i) f.add_piece({pieces::Track::Mic, i, i * 600'000ULL, 600'000});
  return f;
}

// Signals the parent through `ready` after each write, so kills land inside the loop, past as
// many writes as the parent chose however fast the writes are.
[[noreturn]] void write_forever(const std::filesystem::path& root, std::uint64_t from, int ready) {
  for (std::uint64_t k = from;; ++k) {
    if (!write_facts(root, state(k))) ::_exit(3);
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(4);
  }
}

using FactsKill = session::testing::RootFolder;

TEST_F(FactsKill, KilledWritersNeverLeaveABrokenOrOlderFile) {
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> writes(1, 4);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  std::uint64_t last_k = 0;
  int advanced = 0;

  for (int round = 0; round < 100; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      movrel_desktop_lib::testing::end_with_parent(parent);
      write_forever(root_, last_k + 1, fds[1]);
    }
    ::close(fds[1]);
    // Killed after a chosen number of finished writes, and a few microseconds more, so that the
    // kill lands anywhere inside the next one.
    const int wait_for = writes(rng);
    char byte = 0;
    for (int seen = 0; seen < wait_for; ++seen) {
      ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "the writer ended after " << seen << " writes";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    auto read = read_facts(facts_path(kId));
    ASSERT_TRUE(read) << "round " << round << ":\n" << session::testing::read_text(facts_path(kId));
    const std::uint64_t k = read->origin_mono_ms;
    EXPECT_EQ(*read, state(k)) << "round " << round;
    ASSERT_GT(k, last_k) << "round " << round << ": the first finished write of this writer was lost";
    if (k > last_k + 1) ++advanced;
    last_k = k;
  }
  EXPECT_GT(advanced, 10) << "the writers hardly ever got past their first write: the loop shows little";
}

}  // namespace
}  // namespace movrel_desktop_lib::session::meta
