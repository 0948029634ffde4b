#include "permissions/ask.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::permissions {

namespace {

constexpr std::string_view kAskTarget = "movrel_desktop_lib::permissions";

using Ms = std::chrono::milliseconds;
constexpr Ms kPass{250};
constexpr Ms kDeniedWait{1200};
constexpr Ms kReplayEvery{3000};

struct Timing {
  bool ends_on_denied;
  std::uint64_t limit_s;
  Ms replay_window;  // periodic plays while the counted time is above 0 and at most this
};

Timing timing_for(AskMode mode, PermState start) {
  if (mode == AskMode::Recheck && start == PermState::Denied) return {false, 3, Ms{0}};
  return {true, 120, Ms{30'000}};
}

std::string_view kind_name(Held::Kind kind) {
  switch (kind) {
    case Held::Kind::Heard: return "Heard";
    case Held::Kind::Decided: return "Decided";
    case Held::Kind::Stopped: return "Stopped";
    case Held::Kind::TimedOut: return "TimedOut";
  }
  return "Unknown";
}

// Stops the tap and frees the test on every way out once the test has taken `test_running`.
class RunningTest {
 public:
  RunningTest(CallAudioSystem& system, AskFlags& flags) : system_(system), flags_(flags) {}
  RunningTest(const RunningTest&) = delete;
  RunningTest& operator=(const RunningTest&) = delete;
  ~RunningTest() {
    if (!done_) finish(false);
  }

  void finish(bool proven) {
    done_ = true;
    try {
      system_.stop_tap();
    } catch (...) {
      base::log::warn(kAskTarget, "the call audio request tap did not stop: {}", base::current_exception_text());
    }
    if (proven) flags_.proven_by_hearing.store(1);
    flags_.test_running.store(0);
  }

 private:
  CallAudioSystem& system_;
  AskFlags& flags_;
  bool done_ = false;
};

Held run_passes(CallAudioSystem& system, AskFlags& flags, PermState start, const Timing& timing) {
  auto reported = [&] { return call_audio_state(system.system_state(), flags); };
  if (system.heard()) return {Held::Kind::Heard, PermState::Granted};
  Ms counted{0};
  Ms since_play{0};
  while (true) {
    PermState s = reported();
    if (flags.stop_test.load() != 0) return {Held::Kind::Stopped, s};
    if (s == PermState::Granted) return {Held::Kind::Decided, PermState::Granted};
    if (timing.ends_on_denied && counted >= kDeniedWait && start != PermState::Denied && s == PermState::Denied)
      return {Held::Kind::Decided, PermState::Denied};
    if (static_cast<std::uint64_t>(counted.count() / 1000) >= timing.limit_s) return {Held::Kind::TimedOut, s};

    bool replay = flags.replay_sound.exchange(0) != 0;
    bool periodic = counted > Ms{0} && counted <= timing.replay_window;
    if (replay || (periodic && since_play >= kReplayEvery)) {
      system.play_sound();
      since_play = Ms{0};
    }
    system.sleep(kPass);
    counted += kPass;
    since_play += kPass;
    if (system.heard()) return {Held::Kind::Heard, PermState::Granted};
  }
}

}  // namespace

std::string_view log_name(AskMode mode) { return mode == AskMode::Allow ? "Allow" : "Recheck"; }

std::string Held::log_form() const {
  if (kind == Kind::Heard) return "Heard";
  return fmt::format("{}({})", kind_name(kind), log_name(state));
}

PermState ask_call_audio(CallAudioSystem& system, AskFlags& flags, AskMode mode) {
  auto reported = [&] { return call_audio_state(system.system_state(), flags); };
  const PermState start = reported();
  if (mode == AskMode::Allow && (start == PermState::Granted || start == PermState::Denied)) return start;
  if (mode == AskMode::Recheck && start == PermState::Granted) return PermState::Granted;

  if (flags.test_running.exchange(1) != 0) {
    flags.replay_sound.store(1);
    return start;
  }
  RunningTest test(system, flags);
  flags.stop_test.store(0);
  flags.replay_sound.store(0);

  if (!system.start_tap()) {
    test.finish(false);
    return reported();
  }
  system.play_sound();
  const Held held = run_passes(system, flags, start, timing_for(mode, start));

  base::log::info(kAskTarget, "the System Audio Recording request ({}) ended: {}", log_name(mode), held.log_form());
  if (held.kind == Held::Kind::Heard) {
    test.finish(true);
    return PermState::Granted;
  }
  test.finish(false);
  return reported();
}

}  // namespace movrel_desktop_lib::permissions
