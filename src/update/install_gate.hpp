#pragma once
// One install gate's answer to the update driver. An install goes on only when nothing records and
// no flag is set; any other answer keeps the update for a later attempt.
#include <optional>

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

}  // namespace movrel_desktop_lib::update
