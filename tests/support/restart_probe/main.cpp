// Started by the restart test by a bare name through PATH. Each run takes the single-instance name
// and the data folder as the app does and notes whether it got them; the first then asks its shell
// for a restart and, as the app does once the loop has ended, lets go of both and starts itself again.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/folder_lock.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/relaunch.hpp"
#include "shell/single_instance.hpp"

int main() {
  namespace shell = movrel_desktop_lib::shell;
  const auto relaunch = shell::Relaunch::of_this_process();
  const char* note_path = std::getenv("RESTART_PROBE_NOTE");
  const char* folder = std::getenv("RESTART_PROBE_FOLDER");
  const char* id = std::getenv("RESTART_PROBE_ID");
  if (!relaunch || note_path == nullptr || folder == nullptr || id == nullptr) return 2;
  const bool again = std::filesystem::exists(note_path);

  auto claim = shell::SingleInstance::claim(id, {}, "/");
  auto lock = shell::FolderLock::take(folder);
  const bool holds = claim && *claim && !(*claim)->unclaimed() && lock && *lock;
  std::ofstream(note_path, std::ios::app) << (again ? "again" : "first") << (holds ? " holding" : " not holding")
                                          << std::endl;
  if (again) return 0;

  shell::HeadlessShell loop({});
  loop.restart();
  const int code = loop.run();
  if (claim) claim->reset();
  if (lock) lock->reset();
  if (loop.restart_asked() && !relaunch->start()) return 3;
  return code;
}
