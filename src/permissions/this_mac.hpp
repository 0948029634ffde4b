#pragma once
// The call-audio test on this computer: a fresh call source tapping the whole system, the test
// chime, and the system's own call-audio answer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/rt.hpp"
#include "capture/source.hpp"
#include "permissions/ask.hpp"
#include "permissions/mac.hpp"

namespace movrel_desktop_lib::permissions::mac {

// A sample louder than this proves that sound reaches the tap; NaN never does.
inline constexpr float kHeardLevel = 0.0001f;

// True when any sample of the chunk counts as heard.
bool chunk_heard(const std::vector<float>& samples);

using CallSourceFactory = std::function<std::unique_ptr<capture::CallSource>()>;
using Player = std::function<void(const std::filesystem::path&)>;
using Sleep = std::function<void(std::chrono::milliseconds)>;

class ThisMac final : public CallAudioSystem {
 public:
  // A null source fails to start. The player defaults to firstrun::spawn_player and the sleep to
  // a real one. The system's answer is read from `system`.
  ThisMac(System system, std::unique_ptr<capture::CallSource> source, std::optional<std::filesystem::path> chime,
          Player player = {}, Sleep sleep = {});

  bool start_tap() override;
  void play_sound() override;
  bool heard() const override;
  void stop_tap() override;
  PermState system_state() override;
  void sleep(std::chrono::milliseconds duration) override;

 private:
  System system_;
  std::unique_ptr<capture::CallSource> source_;
  std::optional<std::filesystem::path> chime_;
  Player player_;
  Sleep sleep_;
  // Set from the source's delivery thread; shared because the sink is handed over to the source.
  std::shared_ptr<std::atomic<bool>> heard_ = std::make_shared<std::atomic<bool>>(false);
};

// What a test on this computer is built from. The app shell gives the call source (the real one
// over its audio world); tests may replace the player and the sleep.
struct Wiring {
  System system;
  CallSourceFactory make_source;
  Player player;
  Sleep sleep;
};

// Runs the test on the task runtime's blocking pool with ASK_FLAGS. When the test fails abnormally
// the fresh reported state is returned instead.
base::rt::Task<PermState> ask_call_audio_on_this_mac(Wiring wiring, std::optional<std::filesystem::path> chime,
                                                     AskMode mode);

}  // namespace movrel_desktop_lib::permissions::mac
