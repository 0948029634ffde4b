#pragma once
// A value refreshed at most once per `every_ms` of a monotonic clock. A clock reading below the
// cached time (a clock that went back) refreshes at once.
#include <cstdint>
#include <optional>

namespace movrel_desktop_lib::runtime::throttle {

template <class T>
struct Throttled {
  std::uint64_t at_ms = 0;
  std::optional<T> value;
  std::uint64_t every_ms = 1'000;

  bool due(std::uint64_t now) const { return !value || now < at_ms || now - at_ms >= every_ms; }
  void store(T v, std::uint64_t now) {
    value = std::move(v);
    at_ms = now;
  }
};

}  // namespace movrel_desktop_lib::runtime::throttle
