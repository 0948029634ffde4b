#pragma once
// Where the computer's sleep and wake notices come from. On Linux that is logind's PrepareForSleep
// signal on the system bus; tests and the simulated world use `FakePowerSource`.
//
// A source is watched from one thread at a time: `watch` registers, calls `ready`, delivers every
// notice to `on_change` until `stop` is requested, then unregisters and returns. A source that
// cannot register returns its error without calling `ready`.
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace movrel_desktop_lib::platform::power {

enum class Change { WillSleep, DidWake };

struct PowerError {
  std::string detail;
  const std::string& message() const { return detail; }
};

class PowerSource {
 public:
  using Handler = std::function<void(Change)>;
  virtual ~PowerSource() = default;
  virtual std::expected<void, PowerError> watch(Handler on_change, std::function<void()> ready,
                                                std::stop_token stop) = 0;
};

// logind on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), or on `address`.
// Only signals whose sender is the current owner of "org.freedesktop.login1" count: anyone on the
// bus may emit a signal with logind's path and interface, but only logind owns its name.
std::shared_ptr<PowerSource> logind_source(std::optional<std::string> address = std::nullopt);

// Scriptable: `sleep` and `wake` run the watcher's handler on the calling thread, as the system's
// own notices would. Without a watcher they are lost. `fail_with` makes the next watch fail.
class FakePowerSource final : public PowerSource {
 public:
  std::expected<void, PowerError> watch(Handler on_change, std::function<void()> ready,
                                        std::stop_token stop) override;
  void sleep() { post(Change::WillSleep); }
  void wake() { post(Change::DidWake); }
  void fail_with(std::string detail);
  bool watching() const;

 private:
  void post(Change change);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  Handler handler_;                   // under mu_; set while watched
  std::optional<std::string> fail_;  // under mu_
};

}  // namespace movrel_desktop_lib::platform::power
