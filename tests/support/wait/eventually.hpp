#pragma once
// Waiting on another thread in tests: poll a condition, bounded, never a fixed sleep.
#include <chrono>
#include <thread>

namespace movrel_desktop_lib::testing {

// Polls (real time) until `pred` holds or `within` passes; true when it held.
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds within = std::chrono::milliseconds(10'000)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace movrel_desktop_lib::testing
