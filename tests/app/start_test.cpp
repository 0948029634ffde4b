// Runs the built program the way a user's session would, with a throw-away home folder.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"

extern char** environ;

namespace movrel_desktop_lib {
namespace {

namespace fs = std::filesystem;

// The build folder holds the programs; this test sits in <build>/tests/app when the variable is unset.
fs::path program(std::string_view name = "movrel-desktop") {
  if (const char* dir = std::getenv("MOVREL_BINARY_DIR")) return fs::path(dir) / name;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / name;
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("app-start-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  // A program left running by a failed check would hold the test's output open until ctest's time-out.
  void TearDown() override {
    for (const pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  // Starts the program with this environment (plus PATH); stderr goes to a file in the home folder.
  pid_t start(std::vector<std::string> env, std::string_view name = "movrel-desktop") {
    env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program(name).string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = (home_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << path;
    if (rc == 0) running_.push_back(pid);
    return pid;
  }

  int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(running_, pid);
    return status;
  }

  std::string log_text() const {
    auto text = base::fs::read_all(home_ / "Library" / "Logs" / "com.movrel.desktop" / "movrel.log");
    return text ? *text : std::string();
  }
  std::string stderr_text() const { return base::fs::read_all(home_ / "stderr.txt").value_or(""); }

  fs::path home_;
  std::vector<pid_t> running_;
};

TEST_F(ProgramStart, StartsLogsAndExitsWhenAsked) {
  const pid_t pid = start({"HOME=" + home_.string(), "MOVREL_EXIT_AFTER_START=1"});
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFEXITED(status)) << stderr_text();
  EXPECT_EQ(WEXITSTATUS(status), 0) << stderr_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("][movrel_desktop_lib::app][INFO] Movrel "), std::string::npos) << log;
  EXPECT_NE(log.find(" started"), std::string::npos) << log;
}

TEST_F(ProgramStart, RunsUntilTerminatedThenExitsCleanly) {
  const pid_t pid = start({"HOME=" + home_.string()});
  // The program is up once its start line is in the log; the bound only ends a program that never starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (log_text().find(" started") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(log_text().find(" started"), std::string::npos) << stderr_text();
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended by itself";
  ::kill(pid, SIGTERM);
  status = wait_status(pid);
  ASSERT_TRUE(WIFEXITED(status)) << stderr_text();
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The stop signals' handler as the kernel reports it: both SIGINT and SIGTERM caught.
bool stop_signals_caught(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    const unsigned long long both = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    return (caught & both) == both;
  }
  return false;
}

// A stop signal at any moment of the start, from the program's first instructions on (libraries
// start threads of their own before main), ends the program in order: the "stopping" line, the
// recording stopped, status 0. The signal goes only once the kernel shows the handler in place; the
// loader's own mapping of the program, before that, runs none of its code.
TEST_F(ProgramStart, AStopSignalAtARandomMomentOfTheStartEndsTheProgramInOrder) {
  std::mt19937 rng(std::random_device{}());
  const fs::path base = home_;
  for (int round = 0; round < 8 && !HasFailure(); ++round) {
    home_ = base / std::to_string(round);
    fs::create_directories(home_);
    const int sig = round % 2 == 0 ? SIGTERM : SIGINT;
    // Half of the signals within the first tenth of a second, the rest over the next seconds.
    const int delay_ms = round % 2 == 0 ? std::uniform_int_distribution<int>(0, 100)(rng)
                                        : std::uniform_int_distribution<int>(100, 3000)(rng);
    SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay_ms) + " ms");
    const pid_t pid = start({"HOME=" + home_.string(), "MOVREL_SERVICE_URL=http://127.0.0.1:9/"}, "movrel-desktop-local");
    ASSERT_GT(pid, 0);
    // The start line is written only after the program's own code began: by then the handler must be there.
    while (!stop_signals_caught(pid)) {
      ASSERT_EQ(log_text().find(" started"), std::string::npos) << "the program started without catching the stop signals";
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended by itself";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, sig);
    const int status = wait_status(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << stderr_text() << log_text();
    EXPECT_EQ(WEXITSTATUS(status), 0) << stderr_text();
    const std::string log = log_text();
    EXPECT_NE(log.find("stopping on signal " + std::to_string(sig)), std::string::npos) << log;
    EXPECT_NE(log.find("Movrel ended with status 0"), std::string::npos) << log;
  }
  home_ = base;
}

TEST_F(ProgramStart, WithoutAHomeFolderTheProgramStops) {
  const pid_t pid = start({"MOVREL_EXIT_AFTER_START=1"});
  const int status = wait_status(pid);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(stderr_text().find("the OS has a data folder for this user"), std::string::npos) << stderr_text();
}

TEST_F(ProgramStart, TheLocalProgramStopsUnlessTheServiceIsOnThisMachine) {
  struct Case {
    std::vector<std::string> env;
    const char* failure;
  };
  const Case cases[] = {
      {{}, "Failed to setup app: MOVREL_SERVICE_URL is not set"},
      {{"MOVREL_SERVICE_URL=https://movrel.example/"}, "Failed to setup app: MOVREL_SERVICE_URL must name a loopback"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env.push_back("HOME=" + home_.string());
    env.push_back("MOVREL_EXIT_AFTER_START=1");
    const int status = wait_status(start(env, "movrel-desktop-local"));
    ASSERT_TRUE(WIFEXITED(status)) << stderr_text();
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.failure;
    EXPECT_NE(log_text().find(std::string("[ERROR] the app could not start its window: ") + c.failure), std::string::npos)
        << log_text();
  }
  // The same program runs when the address is one of this machine's.
  const int status = wait_status(start({"HOME=" + home_.string(), "MOVREL_EXIT_AFTER_START=1",
                                        "MOVREL_SERVICE_URL=http://127.0.0.1:9/"},
                                       "movrel-desktop-local"));
  ASSERT_TRUE(WIFEXITED(status)) << stderr_text();
  EXPECT_EQ(WEXITSTATUS(status), 0) << stderr_text();
}

}  // namespace
}  // namespace movrel_desktop_lib

namespace movrel_desktop_lib {
namespace {

bool log_has(const std::function<std::string()>& log, std::string_view part) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (log().find(part) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(ProgramStart, ASecondLaunchHandsOverAndEndsAndTheFirstQuitsCleanly) {
  const pid_t first = start({"HOME=" + home_.string()});
  ASSERT_TRUE(log_has([&] { return log_text(); }, "launch decision (login item start: false)")) << stderr_text() << log_text();
  const pid_t second = start({"HOME=" + home_.string()});
  const int second_status = wait_status(second);
  ASSERT_TRUE(WIFEXITED(second_status));
  EXPECT_EQ(WEXITSTATUS(second_status), 0);
  EXPECT_TRUE(log_has([&] { return log_text(); }, "handed over to the running instance"));
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first instance ended";

  ::kill(first, SIGTERM);
  status = wait_status(first);
  ASSERT_TRUE(WIFEXITED(status)) << stderr_text();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(log_has([&] { return log_text(); }, "Movrel ended with status 0"));
}

// A running instance that cannot answer a second launch (here: stopped) does not let that launch
// become a second instance on the same data folder: the launch ends, saying why.
TEST_F(ProgramStart, ASecondLaunchNeverRunsBesideTheFirstOnOneDataFolder) {
  const pid_t first = start({"HOME=" + home_.string()});
  // Set up: the name and the folder are its.
  ASSERT_TRUE(log_has([&] { return log_text(); }, "launch decision (login item start: false)")) << stderr_text() << log_text();
  ASSERT_EQ(::kill(first, SIGSTOP), 0);

  const pid_t second = start({"HOME=" + home_.string()});
  std::optional<int> status;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!status && std::chrono::steady_clock::now() < bound) {
    int s = 0;
    if (::waitpid(second, &s, WNOHANG) == second) {
      status = s;
      std::erase(running_, second);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ::kill(first, SIGCONT);
  ASSERT_TRUE(status) << "the second launch kept running";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(stderr_text().find("another Movrel is running on the data folder"), std::string::npos) << stderr_text();
}

}  // namespace
}  // namespace movrel_desktop_lib
