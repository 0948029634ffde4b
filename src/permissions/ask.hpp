#pragma once
// The call-audio test: the system's answer for call audio can stay "not determined" until the
// program has tried to record, and sound heard through a tap proves the permission even while the
// answer says denied. So the test asks by doing: it starts a tap on every other program's sound,
// plays a chime, and watches both the answer and the tapped sound.
#include <chrono>
#include <string>
#include <string_view>

#include "permissions/permissions.hpp"

namespace movrel_desktop_lib::permissions {

enum class AskMode { Allow, Recheck };

// "Allow", "Recheck".
std::string_view log_name(AskMode mode);

// How a test ended. `state` is the state seen at that moment (not used for Heard).
struct Held {
  enum class Kind { Heard, Decided, Stopped, TimedOut };
  Kind kind = Kind::Heard;
  PermState state = PermState::Unknown;

  // "Heard", or the kind's name with the state's log name in parentheses: "TimedOut(Denied)".
  std::string log_form() const;
  bool operator==(const Held&) const = default;
};

// What the test drives. Every operation runs on the test's thread.
class CallAudioSystem {
 public:
  virtual ~CallAudioSystem() = default;
  // Starts the tap on every process but this program's; false when it did not start.
  virtual bool start_tap() = 0;
  virtual void play_sound() = 0;
  virtual bool heard() const = 0;
  virtual void stop_tap() = 0;
  // The system's call-audio answer, before the proof by hearing.
  virtual PermState system_state() = 0;
  // The pause between two passes.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Runs one test and returns the state to report. Blocks for the whole test (up to about two
// minutes): call it on a thread that may block. Whatever way it leaves (exceptions included), a
// test it started has its tap stopped and `test_running` cleared, so another test can run later.
PermState ask_call_audio(CallAudioSystem& system, AskFlags& flags, AskMode mode);

}  // namespace movrel_desktop_lib::permissions
