// Every way the program starts another program leaves it as a launcher would: no signal blocked and
// none ignored, although the program blocks SIGINT and SIGTERM on its threads and ignores SIGPIPE.
// The child tells through its own status file, which /bin/cat and /bin/cp read as theirs.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/opener/opener.hpp"
#include "platform/sysinfo/sysinfo.hpp"
#include "shell/relaunch.hpp"
#include "child_programs/over_pipes.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib {
namespace {

namespace fs = std::filesystem;

// The signals a status file shows blocked and ignored, as "blocked <hex> ignored <hex>". The C
// library starts its two own signals (32 and 33) ignored in a child that posix_spawn makes and sets
// them up itself when it needs them: they are not counted.
std::string signal_sets(const std::string& status) {
  constexpr std::uint64_t kLibraryOwn = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
  std::istringstream in(status);
  std::optional<std::uint64_t> blocked, ignored;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16) & ~kLibraryOwn;
  }
  if (!blocked || !ignored) return "no status";
  return fmt::format("blocked {:x} ignored {:x}", *blocked, *ignored);
}

// A copy of a status file, once the child has written all of it (its last line is this one).
std::string copied_status(const fs::path& file) {
  std::string text;
  const bool whole = testing::eventually([&] {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return text.find("nonvoluntary_ctxt_switches:") != std::string::npos;
  });
  return whole ? text : "";
}

class ChildSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the program sets up for itself before it starts anything.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &mask_before_);
    pipe_before_ = ::signal(SIGPIPE, SIG_IGN);
    dir_ = fs::temp_directory_path() / ("child-signals-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::signal(SIGPIPE, pipe_before_);
    pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
    fs::remove_all(dir_);
  }

  sigset_t mask_before_{};
  sighandler_t pipe_before_ = SIG_DFL;
  fs::path dir_;
};

TEST_F(ChildSignals, EveryWayOfStartingAProgramLeavesNoSignalBlockedOrIgnored) {
  struct Way {
    const char* name;
    std::function<std::string()> child_status;
  };
  const std::vector<Way> ways = {
      {"a program whose output is read",
       [] {
         const auto out = platform::sysinfo::run("/bin/cat", {"/proc/self/status"});
         return out ? out->out : std::string();
       }},
      {"a child driven over pipes",
       [] { return testing::output_over_pipes({.program = "/bin/cat", .args = {"/proc/self/status"}}); }},
      {"a detached program",
       [this] {
         const fs::path copy = dir_ / "detached";
         if (!platform::opener::spawn_detached("/bin/cp", {"/proc/self/status", copy.string()})) return std::string();
         return copied_status(copy);
       }},
      {"the program started again",
       [this] {
         const fs::path copy = dir_ / "again";
         const shell::Relaunch again{.exe = "/bin/cp", .args = {"cp", "/proc/self/status", copy.string()}};
         if (!again.start()) return std::string();
         return copied_status(copy);
       }},
  };
  for (const auto& way : ways) {
    EXPECT_EQ(signal_sets(way.child_status()), "blocked 0 ignored 0") << way.name;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib
