// A writer killed at any moment must leave a preferences file that reads, holds one of the states
// that were written, and never goes back to an older one.
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings/prefs.hpp"
#include "settings/prefs_fixture.hpp"
#include "support/child.hpp"

namespace movrel_desktop_lib::settings::prefs {
namespace {

using KillLoop = settings::testing::PrefsFolder;

// State k: badge (k, -k) and k % 40 seen apps with long names, so files of different sizes replace
// each other and a torn write would show.
void write_next_state(LocalPrefs& p) {
  const std::int32_t k = p.badge_position ? (*p.badge_position)[0] + 1 : 1;
  p.badge_position = std::array<std::int32_t, 2>{k, -k};
  p.seen_apps.clear();
  for (int i = 0; i < k % 40; ++i) {
    p.seen_apps.push_back({"app." + std::to_string(k) + "." + std::to_string(i), std::string(120, 'n')});
  }
}

// Tells the parent through `ready` once the first save is done, so kills land inside the loop
// rather than during the start of the process.
[[noreturn]] void writer_forever(const std::filesystem::path& file, int ready) {
  for (bool first = true;; first = false) {
    if (!LocalPrefs::update(file, write_next_state)) ::_exit(3);
    if (first) {
      const char byte = 1;
      if (::write(ready, &byte, 1) != 1) ::_exit(4);
    }
  }
}

TEST_F(KillLoop, KilledWritersNeverLeaveABrokenOrOlderFile) {
  auto first = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(first);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  std::int32_t last_k = 0;
  int advanced = 0;

  for (int round = 0; round < 200; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      movrel_desktop_lib::testing::end_with_parent(parent);
      writer_forever(file_, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1) << "the writer ended before its first save";
    ::close(pipe_fds[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    const std::string text = file_text();
    auto read = base::json::read(text, [](const base::json::Value& v) { return LocalPrefs::from_json(v); });
    ASSERT_TRUE(read) << "round " << round << ": " << read.error().message() << "\n" << text;
    EXPECT_EQ(read->install_id, first->install_id);
    const std::int32_t k = read->badge_position ? (*read->badge_position)[0] : 0;
    if (k > 0) {
      EXPECT_EQ((*read->badge_position)[1], -k);
      ASSERT_EQ(read->seen_apps.size(), static_cast<std::size_t>(k % 40)) << "round " << round;
      if (!read->seen_apps.empty()) {
        EXPECT_EQ(read->seen_apps.back().app_id.rfind("app." + std::to_string(k) + ".", 0), 0u);
      }
    }
    ASSERT_GE(k, last_k) << "round " << round << ": a saved state was lost";
    if (k > last_k) ++advanced;
    last_k = k;
  }
  // Temporary files of killed writes may stay behind; an unreadable file never appeared.
  for (const auto& name : others()) {
    EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
  }
  EXPECT_GT(advanced, 20) << "the writers hardly ever got a save done: the loop shows little";
  RecordProperty("states_written", last_k);
  RecordProperty("leftover_temporary_files", static_cast<int>(others().size()));
}

}  // namespace
}  // namespace movrel_desktop_lib::settings::prefs
