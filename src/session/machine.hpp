#pragma once
// The recording session: a pure state machine that decides from detected calls and the user's
// commands when a recording starts, pauses, continues across a short break and ends.
//
// It does no input or output: `handle` takes one event and the clock, reads each of the clock's two
// times once, and answers with the commands the controller carries out in order. New local ids
// come from the generator it is built with, so a test knows them. One owner, one thread, no locks.
//
//   session::machine::Session s(env, [] { return base::uuid_v4(); });
//   for (auto& c : s.handle(SessionEvent::RecordNow{}, clock)) controller.run(c);
//
// Three kinds of time never mix: mono milliseconds (counting through sleep), UTC wall time, and
// offsets on one meeting's timeline. Every difference of times saturates at 0.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "api/types/enums.hpp"
#include "clock/clock.hpp"
#include "detect/rules.hpp"
#include "queue/types.hpp"
#include "session/meta.hpp"

namespace movrel_desktop_lib::session::machine {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::session::machine";

using detect::rules::DetectedCall;
using meta::RecordingFacts;

// Times in milliseconds.
inline constexpr std::uint64_t kContinueWindowMs = 15'000;   // a call this much older than the end may continue it
inline constexpr std::uint64_t kGraceMs = 30'000;            // wait for the call after a wake or a restart
inline constexpr std::uint64_t kEndingWaitMs = 120'000;      // an ended recording waits this long for its meeting
inline constexpr std::uint64_t kLongSleepMs = 600'000;       // a longer sleep or break ends the recording
inline constexpr std::uint64_t kMaxLengthMs = 28'740'000;    // a meeting is split when it runs longer than this less 1
inline constexpr std::uint64_t kAskTimeoutMs = 300'000;      // an unanswered ask is withdrawn

// A recording held by a phase.
struct Rec {
  RecordingFacts facts;
  std::optional<DetectedCall> call;  // none: in person
  std::optional<bool> muted;         // the user's mute state in the call app as last read

  bool operator==(const Rec&) const = default;
};

struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Recording {
  Rec rec;
  bool operator==(const Recording&) const = default;
};
// The recorded call ended at mono `since`; no capture; waiting for the same meeting to come back.
struct Ending {
  Rec rec;
  std::uint64_t since = 0;
  bool operator==(const Ending&) const = default;
};
// Capture stopped for a break (sleep, or a crash before a restart).
struct Waiting {
  Rec rec;
  std::optional<std::uint64_t> deadline;  // mono; none while asleep
  std::uint64_t end_ms = 0;               // offset where the audio stopped
  std::uint64_t since = 0;                // mono, when the wait began
  std::uint64_t resume_ms = 0;            // offset where a continuation's gap ends
  api::types::GapReason why = api::types::GapReason::Sleep;
  bool operator==(const Waiting&) const = default;
};
using Phase = std::variant<Idle, Recording, Ending, Waiting>;
// The recording a phase holds; none while idle.
const Rec* held_rec(const Phase& phase);

struct Suppression {
  std::optional<std::uint64_t> until;  // mono; none: until the call ends
  std::string key;
  bool operator==(const Suppression&) const = default;
};

struct UnfinishedMeeting {
  std::string local_id;
  std::uint64_t end_ms = 0;  // where the last stored piece ends
  bool operator==(const UnfinishedMeeting&) const = default;
};

struct SessionEvent {
  struct CallStarted {
    DetectedCall call;
    bool operator==(const CallStarted&) const = default;
  };
  struct CallEnded {
    std::string app_key;
    std::uint64_t at = 0;  // mono
    bool final = false;    // over for good
    bool operator==(const CallEnded&) const = default;
  };
  struct AskAnswered {
    bool yes = false;
    bool operator==(const AskAnswered&) const = default;
  };
  struct RecordNow {
    bool operator==(const RecordNow&) const = default;
  };
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  struct Discard {
    bool operator==(const Discard&) const = default;
  };
  struct MarkPrivate {
    bool operator==(const MarkPrivate&) const = default;
  };
  struct MeetingClosed {
    std::string local_id;
    bool operator==(const MeetingClosed&) const = default;
  };
  struct Control {
    std::uint64_t at = 0;     // mono, when the user asked
    std::uint8_t action = 0;  // 0 pause, 1 resume, 2 or more stop
    bool operator==(const Control&) const = default;
  };
  struct WillSleep {
    std::uint64_t at = 0;  // mono
    bool operator==(const WillSleep&) const = default;
  };
  struct DidWake {
    bool operator==(const DidWake&) const = default;
  };
  struct Unfinished {
    std::optional<UnfinishedMeeting> meeting;
    bool operator==(const Unfinished&) const = default;
  };
  struct Tick {
    bool operator==(const Tick&) const = default;
  };
  struct QueueFull {
    bool full = false;
    bool operator==(const QueueFull&) const = default;
  };
  struct DiskLow {
    bool operator==(const DiskLow&) const = default;
  };
  struct DiskOk {
    bool operator==(const DiskOk&) const = default;
  };

  using Variant = std::variant<CallStarted, CallEnded, AskAnswered, RecordNow, Stop, Discard, MarkPrivate,
                               MeetingClosed, Control, WillSleep, DidWake, Unfinished, Tick, QueueFull, DiskLow,
                               DiskOk>;
  Variant v;

  template <class E>
    requires std::is_constructible_v<Variant, E&&>
  SessionEvent(E&& e) : v(std::forward<E>(e)) {}  // NOLINT: events read as their kind
  bool operator==(const SessionEvent&) const = default;
};

// The call whose audio is captured: its app key and process id.
struct CaptureTarget {
  std::string app_key;
  std::uint32_t pid = 0;
  bool operator==(const CaptureTarget&) const = default;
};

struct SessionCommand {
  struct StartCapture {
    std::vector<pieces::Track> tracks;
    std::optional<CaptureTarget> target;  // none: microphone only
    bool operator==(const StartCapture&) const = default;
  };
  struct StopCapture {
    bool operator==(const StopCapture&) const = default;
  };
  struct Cut {
    std::uint64_t at = 0;  // offset
    bool operator==(const Cut&) const = default;
  };
  struct Resume {
    std::uint64_t at = 0;  // offset
    bool operator==(const Resume&) const = default;
  };
  struct SetPaused {
    std::uint64_t at = 0;  // offset
    bool paused = false;
    bool operator==(const SetPaused&) const = default;
  };
  struct QueueMeeting {
    queue::LocalMeeting meeting;
    bool operator==(const QueueMeeting& o) const {
      return meeting.local_id == o.meeting.local_id && meeting.account_user_id == o.meeting.account_user_id &&
             meeting.create == o.meeting.create;
    }
  };
  struct Finish {
    std::string local_id;
    api::types::FinishRequest finish;
    bool operator==(const Finish&) const = default;
  };
  struct Discard {
    std::string local_id;
    bool operator==(const Discard&) const = default;
  };
  struct MarkPrivate {
    std::string local_id;
    bool operator==(const MarkPrivate&) const = default;
  };
  struct ShowAsk {
    DetectedCall call;
    bool operator==(const ShowAsk&) const = default;
  };
  struct HideAsk {
    bool operator==(const HideAsk&) const = default;
  };

  using Variant = std::variant<StartCapture, StopCapture, Cut, Resume, SetPaused, QueueMeeting, Finish, Discard,
                               MarkPrivate, ShowAsk, HideAsk>;
  Variant v;

  template <class C>
    requires std::is_constructible_v<Variant, C&&>
  SessionCommand(C&& c) : v(std::forward<C>(c)) {}  // NOLINT: commands read as their kind
  bool operator==(const SessionCommand&) const = default;
};

using Commands = std::vector<SessionCommand>;

// The recording in progress as the tray, the UI and the update gate see it.
struct RecordingView {
  std::string local_id;
  std::string app_label;
  std::optional<std::string> window_title;
  std::uint64_t elapsed_sec = 0;
  bool paused = false;
  bool is_private = false;
  std::optional<bool> muted;
  api::types::RecordTrigger trigger = api::types::RecordTrigger::Auto;
  api::types::CallApp app = api::types::CallApp::Unknown;
  bool operator==(const RecordingView&) const = default;
};

enum class Decision : std::uint8_t { None, Ask, Start };

// A call rebuilt from the facts of a meeting taken over after a restart, so that the meeting's
// call is recognised when it is detected again.
DetectedCall placeholder_call(const RecordingFacts& facts);

// The first candidate that continues the recorded call, with true when it was found with the same
// application and surface; none without candidates or without a recorded call.
std::optional<std::pair<DetectedCall, bool>> continuation(std::span<const DetectedCall> candidates,
                                                          const std::optional<DetectedCall>& recorded);

class Session {
 public:
  using IdSource = std::function<std::string()>;

  // Idle, every list empty, manual mode. `new_id` gives each new recording's local id.
  Session(meta::SessionEnv env, IdSource new_id);

  Commands handle(const SessionEvent& event, const clock::Clock& clock);
  // Only while `Recording`.
  std::optional<RecordingView> view() const;

  // The note operations find the held recording by local id, else the first finished one; a note
  // for neither is dropped.
  void note_piece(std::string_view local_id, const meta::PieceFact& piece);
  void note_gap(std::string_view local_id, std::uint64_t from, std::uint64_t to);
  void note_mute_spans(std::string_view local_id, std::span<const api::types::TimeSpan> spans);
  void note_input_device(std::string_view local_id, std::string_view name);
  void release_finished(std::string_view local_id);

  Decision decide(const DetectedCall& call) const;
  // The settings in force changed (`known`: they are the workspace's own, not the manual default of
  // start-up or sign-out). An ask they no longer allow is withdrawn; nothing starts.
  Commands apply_settings(api::types::RecordMode new_mode, std::optional<clock::WallTime> new_paused_until,
                          bool known, const clock::Clock& clock);
  // The account changed; nothing happens at once.
  void apply_env(meta::SessionEnv new_env);
  // A meeting already going on at start-up or at sign-in was seen while nothing could record it.
  // Once the workspace's settings are known and somebody is signed in, the first of those calls
  // that may be recorded is taken up, once, as if it had just begun; a later change of settings
  // takes nothing up. A call the user turned down or stopped stays left alone.
  // The settings must be the signed-in account's own: a previous account's, still in force when
  // the next one signs in, would decide for it and spend the take-up.
  bool take_up_due() const {
    return take_up_armed && settings_known && !env.account_user_id.empty() && settings_owner == env.account_user_id;
  }
  Commands take_up(const clock::Clock& clock);
  // The held recording, in any phase but `Idle`.
  const Rec* held() const;
  Rec* held();

  // State. The controller writes `staged`, `env`, `paused_until`, `mode`, `settings_owner`, the held
  // recording's `muted` and, after a cut, the offsets it moves to the real end of the written audio.
  std::optional<RecordingFacts> staged;
  Phase phase = Idle{};
  meta::SessionEnv env;
  std::vector<DetectedCall> calls;                             // at most one per app key, in start order
  std::vector<std::pair<std::string, std::uint64_t>> started;  // app key, mono start
  std::vector<Suppression> suppressions;
  std::vector<RecordingFacts> finished;  // until the controller releases them
  std::optional<DetectedCall> pending_ask;
  std::uint64_t ask_shown_at = 0;
  std::optional<clock::WallTime> paused_until;
  api::types::RecordMode mode = api::types::RecordMode::Manual;
  std::uint64_t now_mono = 0;
  clock::WallTime now_wall{};
  bool queue_full = false;
  bool disk_low = false;
  bool private_next = false;
  bool settings_known = false;
  std::string settings_owner;  // the account whose settings are known
  bool take_up_armed = true;  // from start-up, and again when somebody signs in

 private:
  struct Ev;  // the event handlers, one per kind
  friend struct Ev;

  // starting and asking
  void keep_started(const DetectedCall& call);
  void keep_ended(const std::string& app_key, Commands& out);
  void consider_start(DetectedCall call, Commands& out);
  bool start(api::types::RecordTrigger trigger, std::optional<DetectedCall> call, Commands& out);
  void start_detected(Commands& out);
  void answer(bool yes, Commands& out);
  void record_now(Commands& out);
  void expire_ask(Commands& out);

  // ends, continuation, length, sleep
  void recorded_call_ended(Rec rec, std::uint64_t at, bool final, Commands& out);
  void settle_ending(Rec rec, std::uint64_t ended_mono, Commands& out);
  void resume(Rec rec, DetectedCall call, std::uint64_t from, std::uint64_t to, api::types::GapReason cause,
              bool app_switch, Commands& out);
  void finish_and_start_next(Rec rec, std::uint64_t end, std::optional<DetectedCall> call, Commands& out);
  void call_started_while_ending(Ending ending, DetectedCall call, Commands& out);
  void call_started_while_waiting(Waiting waiting, DetectedCall call, Commands& out);
  void tick(Commands& out);
  void will_sleep(std::uint64_t at, Commands& out);
  void on_did_wake(Commands& out);

  // user controls and holds
  void set_paused(std::uint64_t at, bool paused, Commands& out);
  void stop(std::uint64_t t, Commands& out);
  void discard(Commands& out);
  void mark_private(Commands& out);

  // take-over after a restart
  void unfinished(const std::optional<UnfinishedMeeting>& meeting, Commands& out);

  // shared rules
  std::uint64_t end_offset(const RecordingFacts& facts, std::uint64_t t) const;
  void finish(RecordingFacts facts, std::uint64_t end, Commands& out);
  void suppress(std::string key, std::optional<std::uint64_t> until);
  bool is_running(const std::string& app_key) const;
  Phase take_phase() { return std::exchange(phase, Idle{}); }
  RecordingFacts* find_facts(std::string_view local_id);

  IdSource new_id_;
};

// Saturating difference of two times.
constexpr std::uint64_t since_ms(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}
constexpr std::uint64_t plus_ms(std::uint64_t t, std::uint64_t d) {
  return t > UINT64_MAX - d ? UINT64_MAX : t + d;
}
// The pause still open is closed at `e` (an empty one is dropped); "paused" keeps its value.
void close_pause(RecordingFacts& facts, std::uint64_t e);

}  // namespace movrel_desktop_lib::session::machine
