#pragma once
// Waiting for another thread in a test: poll a condition, with a bound so a fault fails the test
// instead of hanging it. The bound is generous (a minute: a loaded machine under the thread
// sanitizer has taken more than 20 s to load a page); it is a guard, never a measure of speed.
//
//   ASSERT_TRUE(testing::eventually([&] { return source.health().restarts == 1; }));
#include <chrono>
#include <functional>
#include <thread>

namespace movrel_desktop_lib::testing {

// Polls (real time) until `pred` holds or `within` passes; true when it held.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds within = std::chrono::milliseconds(60'000)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace movrel_desktop_lib::testing
