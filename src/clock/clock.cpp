#include "clock/clock.hpp"

#include <time.h>

namespace movrel_desktop_lib::clock {

namespace {
__extension__ typedef unsigned __int128 u128;
}

std::uint64_t ticks_to_ms(std::uint64_t ticks, std::uint32_t numer, std::uint32_t denom) {
  if (denom == 0) {
    numer = 1;
    denom = 1;
  }
  const u128 ns = static_cast<u128>(ticks) * numer / denom;
  return static_cast<std::uint64_t>(ns / 1'000'000u);
}

std::uint64_t SystemClock::mono_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const std::uint64_t ns = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
  return ticks_to_ms(ns, 1, 1);
}

WallTime SystemClock::wall() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace movrel_desktop_lib::clock
