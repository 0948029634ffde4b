#include "firstrun/player.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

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

  // What the started player wrote, waiting for it a few seconds at most.
  std::string started() const {
    std::string line;
    for (int i = 0; i < 500 && line.empty(); ++i) {
      std::ifstream in(out());
      std::getline(in, line);
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    set_system_player(std::make_shared<CommandPlayer>("/nonexistent:" + dir.dir()));
    base::log::Capture logs;
    spawn_player(sound);
    EXPECT_EQ(dir.started(), c.expected);
    EXPECT_TRUE(logs.records().empty());
  }
  set_system_player(nullptr);
}

TEST(SpawnPlayer, MissingPlayerIsAWarningOnly) {
  PlayerDir empty;
  empty.add("afplay");
  set_system_player(std::make_shared<CommandPlayer>(empty.dir()));
  base::log::Capture logs;
  spawn_player("/chime.wav");
  EXPECT_TRUE(logs.has("the test sound could not be played: neither paplay nor aplay was found",
                       "movrel_desktop_lib::firstrun"));
  set_system_player(nullptr);
}

TEST(SpawnPlayer, StartFailureTextIsLogged) {
  PlayerDir dir;
  // Executable but not a program the system can start.
  std::ofstream(dir.dir() + "/paplay") << "\x7f" "ELF broken";
  ::chmod((dir.dir() + "/paplay").c_str(), 0755);
  set_system_player(std::make_shared<CommandPlayer>(dir.dir()));
  base::log::Capture logs;
  spawn_player("/chime.wav");
  EXPECT_TRUE(logs.has("the test sound could not be played: Exec format error", "movrel_desktop_lib::firstrun"));
  set_system_player(nullptr);
}

}  // namespace
}  // namespace movrel_desktop_lib::firstrun
