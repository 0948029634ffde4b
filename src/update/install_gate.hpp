#pragma once
// One install gate's answer to the update driver, and gates that wrap others. An install goes on
// only when nothing records and no flag is set; any other answer keeps the update for a later
// attempt. A gate never fails: one that cannot get an answer yields one that holds the install.
//
//   update::GateFn gate = update::held_by_speed_test(recorder_gate, [&] { return speed_test_running(); });
//   update::InstallGate answer = co_await gate();
#include <functional>
#include <optional>

#include "base/rt.hpp"
#include "session/machine.hpp"

namespace movrel_desktop_lib::update {

struct InstallGate {
  std::optional<session::machine::RecordingView> recording;  // only its presence matters
  bool session_unsettled = false;  // the recorder is between phases, or did not answer in time
  bool audio_test = false;         // a first-run audio test runs
  bool speed_test = false;         // the device speed test runs

  bool allows_install() const { return !recording && !session_unsettled && !audio_test && !speed_test; }
  bool operator==(const InstallGate&) const = default;
};

// Asks one gate question; callable from any thread of the task runtime, once per install attempt.
using GateFn = std::function<base::rt::Task<InstallGate>()>;

// A gate that asks `inner`, then reads `speed_test_running` once the answer is in and stores it in
// the answer's speed_test (overwriting the inner gate's).
GateFn held_by_speed_test(GateFn inner, std::function<bool()> speed_test_running);

// The gate without a recorder: every answer allows the install.
GateFn open_gate();

}  // namespace movrel_desktop_lib::update
