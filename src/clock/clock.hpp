#pragma once
// The recorder's time source: monotonic milliseconds that keep counting through sleep, and UTC
// wall time. Consumers hold the interface (shared), so a settable clock can stand in for tests.
#include <chrono>
#include <cstdint>
#include <memory>

namespace movrel_desktop_lib::clock {

using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t mono_ms() const = 0;
  virtual WallTime wall() const = 0;
};

// CLOCK_BOOTTIME stands for the continuous host clock: it starts at boot and counts suspend.
class SystemClock final : public Clock {
 public:
  std::uint64_t mono_ms() const override;
  WallTime wall() const override;
};

// Converts host ticks with a numerator/denominator time base; a zero denominator means 1:1.
std::uint64_t ticks_to_ms(std::uint64_t ticks, std::uint32_t numer, std::uint32_t denom);

std::shared_ptr<Clock> system_clock();

}  // namespace movrel_desktop_lib::clock
