#pragma once
// Mute providers answer, for one recorded call, whether the user is muted in the call application.
// A provider never fails: whatever goes wrong is Unknown. Reading another application can be slow
// and can hang, so the recording controller only ever talks to a provider wrapped in `OffThread`
// (off_thread.hpp), which alone touches the call application's interface.
//
//   auto provider = OffThread::start(provider_for_call(call.app, call.pid, ax, now));
//   if (auto first = provider->probe()) monitor.observe(*first, 0);
//   if (auto answer = provider->poll_dated(offset)) monitor.observe(answer->state, answer->at);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mute/state.hpp"

namespace movrel_desktop_lib::api::types {
enum class CallApp : std::uint8_t;
}
namespace movrel_desktop_lib::platform::accessibility {
class Accessibility;
}

namespace movrel_desktop_lib::mute {

// Monotonic milliseconds (the application passes one that reads `clock::Clock::mono_ms`).
using NowFn = std::function<std::uint64_t()>;

class MuteProvider {
 public:
  virtual ~MuteProvider() = default;

  // Reads now.
  virtual MuteState poll() = 0;
  // An answer dated with the time of the request that produced it, or nothing yet.
  virtual std::optional<Dated> poll_dated(std::uint64_t at) = 0;
  // Reads now, forgetting anything remembered or pending. Nothing when no answer came within the
  // provider's bound: nothing was observed, and a later `poll_dated` picks the answer up.
  virtual std::optional<MuteState> probe() = 0;
};

// For calls without a mute reading (in-room recordings): always Unknown.
class NoMute final : public MuteProvider {
 public:
  MuteState poll() override { return MuteState::Unknown; }
  std::optional<Dated> poll_dated(std::uint64_t at) override { return Dated{MuteState::Unknown, at}; }
  std::optional<MuteState> probe() override { return MuteState::Unknown; }
};

// Asks its providers in order; the first answer that is not Unknown is the answer.
class FirstKnown final : public MuteProvider {
 public:
  explicit FirstKnown(std::vector<std::unique_ptr<MuteProvider>> providers) : providers_(std::move(providers)) {}

  MuteState poll() override;
  std::optional<Dated> poll_dated(std::uint64_t at) override { return Dated{poll(), at}; }
  std::optional<MuteState> probe() override;

 private:
  std::vector<std::unique_ptr<MuteProvider>> providers_;
};

// The provider for a call of `app` running as `pid`: Zoom's menu and then the accessibility
// search for Zoom, nothing for in-room recordings, the accessibility search for any other.
std::unique_ptr<MuteProvider> provider_for_call(api::types::CallApp app, std::uint32_t pid,
                                                std::shared_ptr<platform::accessibility::Accessibility> ax,
                                                NowFn now);

}  // namespace movrel_desktop_lib::mute
