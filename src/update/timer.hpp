#pragma once
// How the update driver passes time: a millisecond count and a wait until a count. The running
// program uses the steady clock; tests move a manual one.
#include <cstdint>
#include <memory>

#include "base/rt.hpp"

namespace movrel_desktop_lib::update {

class Timer {
 public:
  virtual ~Timer() = default;
  virtual std::uint64_t now_ms() const = 0;
  // Ends at `ms` or later; cancellable (a lost race).
  virtual base::rt::Task<void> sleep_until(std::uint64_t ms) = 0;
};

std::shared_ptr<Timer> steady_timer();

}  // namespace movrel_desktop_lib::update
