#pragma once
// Plays the test chime without waiting for it.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace movrel_desktop_lib::firstrun {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing and returns at once; the error is the start error's text.
  virtual std::expected<void, std::string> start(const std::filesystem::path& sound) = 0;
};

// Linux: "paplay", else "aplay", found on PATH, started with the sound's path as its only argument.
class CommandPlayer final : public SoundPlayer {
 public:
  // `path_list` stands for PATH (colon-separated); none reads the environment at each start.
  explicit CommandPlayer(std::optional<std::string> path_list = std::nullopt) : path_list_(std::move(path_list)) {}
  std::expected<void, std::string> start(const std::filesystem::path& sound) override;

 private:
  std::optional<std::string> path_list_;
};

// Starts the sound on `player` and returns at once. A player that cannot start is logged as a
// warning and not reported to the caller.
void spawn_player(SoundPlayer& player, const std::filesystem::path& sound);

}  // namespace movrel_desktop_lib::firstrun
