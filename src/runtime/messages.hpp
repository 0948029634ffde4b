#pragma once
// What crosses between the runtime facade and the thread "recording-controller": the one message
// type by which every other thread reaches the controller, the user's recording commands, the
// settings the session is given, and the recorder state the thread publishes for the UI.
//
// Messages travel over one unbounded channel with many senders and the controller thread as its
// only receiver. `Sync` and `GateProbe` carry one-shot senders, answered at most once; `SetGate`
// carries a function the thread may call any number of times.
//
//   runtime.send(runtime::Msg::Event{session::machine::SessionEvent::RecordNow{}});
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "api/types/enums.hpp"
#include "base/oneshot.hpp"
#include "clock/clock.hpp"
#include "detect/rules.hpp"
#include "session/machine.hpp"
#include "session/meta.hpp"
#include "update/install_gate.hpp"

namespace movrel_desktop_lib::runtime {

// The settings in force, as the session machine keeps them.
struct SettingsInForce {
  std::optional<clock::WallTime> paused_until;
  api::types::RecordMode mode = api::types::RecordMode::Manual;
  // The workspace's own settings are in force (known, and the first run is done), not the manual
  // default of start-up, sign-out or the first run: the first such settings after start-up or
  // sign-in may take up a meeting already going on.
  bool known = false;
  // The account whose settings they are (empty when not known): a meeting is taken up only under
  // the signed-in account's own, whichever of the account and its settings reaches the thread first.
  std::string owner;
  bool operator==(const SettingsInForce&) const = default;
};

// The recorder state published after every pass of the controller thread; one lock guards it, held
// only to compare and copy.
struct Published {
  std::optional<session::machine::RecordingView> view;
  std::optional<detect::rules::DetectedCall> ask;
  bool mic_gave_up = false;
  bool call_audio_missing = false;
  bool mic_fell_back = false;
  bool mute_unread = false;
  bool mute_needs_accessibility = false;
  bool call_audio_denied = false;
  bool disk_low = false;
  bool recording_problem = false;
  bool stopped = false;  // the controller thread stopped after a panic
  bool operator==(const Published&) const = default;
};

struct Msg {
  struct Event {
    session::machine::SessionEvent event;
  };
  struct SetMicDevice {
    std::optional<std::string> device_id;
  };
  struct AccountChanged {
    session::meta::SessionEnv env;
  };
  struct MeetingClosed {
    std::string local_id;
  };
  struct PrefsChanged {
    SettingsInForce settings;
  };
  struct Launch {};
  struct TickNow {};
  struct Sync {
    base::oneshot::Sender<std::monostate> reply;
  };
  struct GateProbe {
    base::oneshot::Sender<update::InstallGate> reply;
  };
  struct SetGate {
    std::function<bool()> gate;
  };

  using Variant = std::variant<Event, SetMicDevice, AccountChanged, MeetingClosed, PrefsChanged, Launch, TickNow, Sync,
                               GateProbe, SetGate>;
  Variant v;

  template <class M>
    requires std::is_constructible_v<Variant, M&&>
  Msg(M&& m) : v(std::forward<M>(m)) {}  // NOLINT: messages read as their kind
};

// A recording command of the user, from the UI.
struct Command {
  struct RecordNow {};
  struct Pause {};
  struct Resume {};
  struct Stop {};
  struct Discard {};
  struct MarkPrivate {};
  struct AnswerAsk {
    bool record = false;
  };
  struct Tick {};

  using Variant = std::variant<RecordNow, Pause, Resume, Stop, Discard, MarkPrivate, AnswerAsk, Tick>;
  Variant v;

  template <class C>
    requires std::is_constructible_v<Variant, C&&>
  Command(C&& c) : v(std::forward<C>(c)) {}  // NOLINT: commands read as their kind
};

}  // namespace movrel_desktop_lib::runtime
