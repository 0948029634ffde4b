// Every way the program starts another program hands on descriptors 0-2 and nothing else, although
// the program holds its log file and descriptors that its libraries opened without close-on-exec.
// The program started again after an update would otherwise gather one more of each per restart.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/log_format.hpp"
#include "platform/opener/opener.hpp"
#include "platform/sysinfo/sysinfo.hpp"
#include "shell/relaunch.hpp"
#include "child_programs/over_pipes.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib {
namespace {

namespace fs = std::filesystem;

// The descriptor numbers of an fd-report listing, in its order.
std::vector<std::string> numbers_in(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

std::string report_once_written(const fs::path& file) {
  if (!testing::eventually([&] { return fs::exists(file); })) return "";
  return base::fs::read_all(file).value_or("");
}

class ChildDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("child-descriptors-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(base::log::open_file(dir_ / "movrel.log", 4096, 2));
    // As a library leaves its own: no close-on-exec.
    library_fd_ = ::open((dir_ / "movrel.log").c_str(), O_RDONLY);
    ASSERT_GE(library_fd_, 3);
  }
  void TearDown() override {
    ::close(library_fd_);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  int library_fd_ = -1;
};

TEST_F(ChildDescriptors, EveryWayOfStartingAProgramHandsOnOnlyTheStandardThree) {
  const std::string report = FD_REPORT;
  struct Way {
    const char* name;
    std::function<std::string()> listing;
  };
  const std::vector<Way> ways = {
      {"a program whose output is read",
       [&] {
         const auto out = platform::sysinfo::run(report, {});
         return out ? out->out : std::string();
       }},
      {"a child driven over pipes", [&] { return testing::output_over_pipes({.program = report}); }},
      {"a detached program",
       [&] {
         const fs::path file = dir_ / "detached";
         if (!platform::opener::spawn_detached(report, {file.string()})) return std::string();
         return report_once_written(file);
       }},
      {"the program started again",
       [&] {
         const fs::path file = dir_ / "again";
         const shell::Relaunch again{.exe = report, .args = {"fd-report", file.string()}};
         if (!again.start()) return std::string();
         return report_once_written(file);
       }},
  };
  for (const auto& way : ways) {
    const std::string listing = way.listing();
    EXPECT_EQ(numbers_in(listing), (std::vector<std::string>{"0", "1", "2"})) << way.name << ":\n" << listing;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib
