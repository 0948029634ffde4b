#pragma once
// Waits for another thread's work by polling a condition, never by sleeping a fixed time.
#include <chrono>
#include <functional>
#include <thread>

namespace movrel_desktop_lib::testing {

// Polls (real time) until `pred` holds or `within` passes; true when it held.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds within = std::chrono::milliseconds(10'000)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace movrel_desktop_lib::testing
