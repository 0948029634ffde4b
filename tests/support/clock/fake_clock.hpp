#pragma once
// A settable clock for tests: time moves only when the test says so.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "clock/clock.hpp"

namespace movrel_desktop_lib::testing {

class FakeClock final : public clock::Clock {
 public:
  explicit FakeClock(std::uint64_t mono_ms = 1'000'000,
                     clock::WallTime wall = clock::WallTime(std::chrono::seconds(1'800'000'000)))
      : mono_(mono_ms), wall_ns_(wall.time_since_epoch().count()) {}

  std::uint64_t mono_ms() const override { return mono_.load(); }
  clock::WallTime wall() const override { return clock::WallTime(std::chrono::nanoseconds(wall_ns_.load())); }

  // Moves both clocks forward together.
  void advance(std::uint64_t ms) {
    mono_ += ms;
    wall_ns_ += static_cast<std::int64_t>(ms) * 1'000'000;
  }
  void set_mono(std::uint64_t ms) { mono_ = ms; }
  void set_wall(clock::WallTime t) { wall_ns_ = t.time_since_epoch().count(); }

 private:
  std::atomic<std::uint64_t> mono_;
  std::atomic<std::int64_t> wall_ns_;
};

inline std::shared_ptr<FakeClock> make_fake_clock() { return std::make_shared<FakeClock>(); }

}  // namespace movrel_desktop_lib::testing
