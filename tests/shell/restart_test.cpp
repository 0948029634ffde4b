// A restart after an update starts the program's own file again, even when the program was started
// by a bare name through PATH, and the new process finds the single-instance name and the data
// folder free.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/eventually.hpp"

extern char** environ;

namespace movrel_desktop_lib::shell {
namespace {

namespace fs = std::filesystem;
using movrel_desktop_lib::testing::eventually;

TEST(Restart, AProgramStartedByItsBareNameThroughPathComesBackHoldingItsPlace) {
  const fs::path dir = fs::temp_directory_path() / ("restart-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "work");
  const fs::path note = dir / "note.txt";
  // A file of the program's name in the working folder must not be what starts.
  const fs::path decoy = dir / "work" / "restart-probe";
  std::ofstream(decoy) << "#!/bin/sh\necho decoy >> '" << note.string() << "'\n";
  fs::permissions(decoy, fs::perms::owner_all);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("PATH=")) continue;
    env.emplace_back(*e);
  }
  env.push_back(std::string("PATH=") + RESTART_PROBE_DIR + ":/usr/bin:/bin");
  env.push_back("RESTART_PROBE_NOTE=" + note.string());
  env.push_back("RESTART_PROBE_FOLDER=" + (dir / "data").string());
  env.push_back("RESTART_PROBE_ID=com.movrel.test.restart." + std::to_string(getpid()));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // As a user's shell starts it: by its bare name, found through PATH.
  std::string sh = "sh", dash_c = "-c", command = "exec restart-probe";
  char* argv[] = {sh.data(), dash_c.data(), command.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, (dir / "work").c_str());
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The process that comes back is not this test's child: its note is the sign.
  auto text = [&] { return base::fs::read_all(note).value_or(""); };
  EXPECT_TRUE(eventually([&] { return text().find("again") != std::string::npos; })) << text();
  EXPECT_EQ(text(), "first holding\nagain holding\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace movrel_desktop_lib::shell
