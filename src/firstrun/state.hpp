#pragma once
// Lets one first-run test run at a time: the swap that sets the flag is what makes a second test
// answer "busy".
#include <atomic>

namespace movrel_desktop_lib::firstrun {

struct FirstRunState {
  std::atomic<bool> running{false};
};

}  // namespace movrel_desktop_lib::firstrun
