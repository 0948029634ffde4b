#include "firstrun/player.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

#include "base/log.hpp"

namespace movrel_desktop_lib::firstrun {
namespace {

// A folder standing for PATH, holding stand-in players that write "<name>|<argc>|<args>|" to a file.
class PlayerDir {
 public:
  PlayerDir() {
    char tmpl[] = "/tmp/movrel-player-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
  }
  ~PlayerDir() { std::filesystem::remove_all(dir_); }

  void add(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' " << name << " \"$#\" \"$@\" > " << out() << ".tmp && mv "
                        << out() << ".tmp " << out() << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string out() const { return dir_ + "/started"; }
  const std::string& dir() const { return dir_; }

  // What the started player wrote, once it has written it (empty when it never does).
  std::string started() const {
    std::string line;
    (void)testing::eventually([&] {
      std::ifstream in(out());
      std::getline(in, line);
      return !line.empty();
    });
    return line;
  }

 private:
  std::string dir_;
};

TEST(SpawnPlayer, PrefersPaplayThenAplayWithThePathAsOnlyArgument) {
  const std::string sound = "/resources/test chime.wav";
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"paplay", "aplay"}, "paplay|1|" + sound + "|"},
      {{"aplay"}, "aplay|1|" + sound + "|"},
  };
  for (const auto& c : cases) {
    PlayerDir dir;
    for (const auto& name : c.present) dir.add(name);
    CommandPlayer player("/nonexistent:" + dir.dir());
    base::log::Capture logs;
    spawn_player(player, sound);
    EXPECT_EQ(dir.started(), c.expected);
    EXPECT_TRUE(logs.records().empty());
  }
}

TEST(SpawnPlayer, MissingPlayerIsAWarningOnly) {
  PlayerDir empty;
  empty.add("afplay");
  CommandPlayer player(empty.dir());
  base::log::Capture logs;
  spawn_player(player, "/chime.wav");
  EXPECT_TRUE(logs.has("the test sound could not be played: neither paplay nor aplay was found",
                       "movrel_desktop_lib::firstrun"));
}

TEST(SpawnPlayer, StartFailureTextIsLogged) {
  PlayerDir dir;
  // Executable but not a program the system can start.
  std::ofstream(dir.dir() + "/paplay") << "\x7f" "ELF broken";
  ::chmod((dir.dir() + "/paplay").c_str(), 0755);
  CommandPlayer player(dir.dir());
  base::log::Capture logs;
  spawn_player(player, "/chime.wav");
  EXPECT_TRUE(logs.has("the test sound could not be played: Exec format error", "movrel_desktop_lib::firstrun"));
}

}  // namespace
}  // namespace movrel_desktop_lib::firstrun
