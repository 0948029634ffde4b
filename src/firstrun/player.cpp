#include "firstrun/player.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "platform/opener/opener.hpp"

namespace movrel_desktop_lib::firstrun {

namespace {
constexpr std::string_view kTarget = "movrel_desktop_lib::firstrun";
}  // namespace

std::expected<void, std::string> CommandPlayer::start(const std::filesystem::path& sound) {
  std::string paths;
  if (path_list_) {
    paths = *path_list_;
  } else if (const char* env = std::getenv("PATH")) {
    paths = env;
  }
  auto program = platform::opener::find_program("paplay", paths);
  if (!program) program = platform::opener::find_program("aplay", paths);
  if (!program) return std::unexpected(std::string("neither paplay nor aplay was found"));
  return platform::opener::spawn_detached(*program, {sound.string()});
}

void spawn_player(SoundPlayer& player, const std::filesystem::path& sound) {
  auto started = player.start(sound);
  if (!started) base::log::warn(kTarget, "the test sound could not be played: {}", started.error());
}

}  // namespace movrel_desktop_lib::firstrun
