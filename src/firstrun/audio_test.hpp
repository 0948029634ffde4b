#pragma once
// The first-run audio check: for a few seconds it captures the microphone and the call audio at
// once, plays the chime, reports live levels ten times a second, and then says for each track
// whether sound really arrived. While it runs the recorder holds update installs back; it refuses
// to run during a recording.
//
//   firstrun::Chime chime(resources / "test-chime.wav");
//   auto result = co_await firstrun::run_first_run_test(runtime, mic, call, std::nullopt, chime, 10,
//                                                       [&](float m, float c) { emit_levels(m, c); });
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/rt.hpp"
#include "capture/source.hpp"
#include "firstrun/player.hpp"
#include "firstrun/verdict.hpp"
#include "update/install_gate.hpp"
#include "update/timer.hpp"

namespace movrel_desktop_lib {
namespace runtime {
class Runtime;
}

namespace firstrun {

inline constexpr std::uint64_t kTickMs = 100;

struct TestError {
  enum class Kind { Recording };
  Kind kind = Kind::Recording;
  // The command's answer text.
  std::string message() const { return "recording"; }
};

class TestTone {
 public:
  virtual ~TestTone() = default;
  // Readies the sound before capture starts; the test does not look at the result.
  virtual std::expected<void, std::string> prepare() = 0;
  // Starts playing and returns at once.
  virtual void play() = 0;
};

// The application's chime file, played by the test-sound player.
class Chime final : public TestTone {
 public:
  explicit Chime(std::filesystem::path path, std::shared_ptr<SoundPlayer> player = std::make_shared<CommandPlayer>())
      : path_(std::move(path)), player_(std::move(player)) {}
  std::expected<void, std::string> prepare() override { return {}; }
  void play() override { spawn_player(*player_, path_); }

 private:
  std::filesystem::path path_;
  std::shared_ptr<SoundPlayer> player_;
};

// What the test needs of the recorder: its first-run-test flag, which the recorder reports to the
// update's install gate, and the gate question that tells whether a recording is in progress.
struct RecorderLink {
  std::function<void(bool)> set_testing;
  update::GateFn probe;
};

RecorderLink recorder_link(const std::shared_ptr<runtime::Runtime>& runtime);

using LevelReporter = std::function<void(float mic, float call)>;
using Verdicts = std::pair<TrackVerdict, TrackVerdict>;  // microphone, call

base::rt::Task<std::expected<Verdicts, TestError>> run_first_run_test(
    RecorderLink recorder, capture::MicSource& mic, capture::CallSource& call, std::optional<std::string> device_id,
    TestTone& tone, std::uint32_t seconds, LevelReporter report,
    std::shared_ptr<update::Timer> timer = update::steady_timer());

base::rt::Task<std::expected<Verdicts, TestError>> run_first_run_test(
    std::shared_ptr<runtime::Runtime> runtime, capture::MicSource& mic, capture::CallSource& call,
    std::optional<std::string> device_id, TestTone& tone, std::uint32_t seconds, LevelReporter report);

}  // namespace firstrun
}  // namespace movrel_desktop_lib
