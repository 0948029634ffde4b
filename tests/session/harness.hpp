#pragma once
// Drives a session on a fake clock and shows its commands as short texts, so that a scenario reads
// as a table of events and the commands they give:
//   "start mic+call zoom/42", "stop", "cut 5000", "resume 5000", "pause 5000", "unpause 5000",
//   "queue m1", "finish m1 @5000" (end offset), "discard m1", "private m1", "ask zoom", "hide".
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "session/machine.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::session::testing {

using machine::SessionCommand;
using machine::SessionEvent;
using detect::rules::DetectedCall;
using namespace api::types;

inline constexpr std::uint64_t kT0 = 1'000'000'000;  // mono at the start of every scenario

inline std::string describe(const SessionCommand& c) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, SessionCommand::StartCapture>) {
          std::string tracks;
          for (auto t : x.tracks) tracks += (tracks.empty() ? "" : "+") + std::string(pieces::track_str(t));
          return x.target ? fmt::format("start {} {}/{}", tracks, x.target->app_key, x.target->pid)
                          : "start " + tracks;
        } else if constexpr (std::is_same_v<T, SessionCommand::StopCapture>) {
          return "stop";
        } else if constexpr (std::is_same_v<T, SessionCommand::Cut>) {
          return fmt::format("cut {}", x.at);
        } else if constexpr (std::is_same_v<T, SessionCommand::Resume>) {
          return fmt::format("resume {}", x.at);
        } else if constexpr (std::is_same_v<T, SessionCommand::SetPaused>) {
          return fmt::format("{} {}", x.paused ? "pause" : "unpause", x.at);
        } else if constexpr (std::is_same_v<T, SessionCommand::QueueMeeting>) {
          return "queue " + x.meeting.local_id;
        } else if constexpr (std::is_same_v<T, SessionCommand::Finish>) {
          const auto end = std::chrono::duration_cast<std::chrono::milliseconds>(x.finish.ended_at -
                                                                                 x.finish.meta.started_at);
          return fmt::format("finish {} @{}", x.local_id, end.count());
        } else if constexpr (std::is_same_v<T, SessionCommand::Discard>) {
          return "discard " + x.local_id;
        } else if constexpr (std::is_same_v<T, SessionCommand::MarkPrivate>) {
          return "private " + x.local_id;
        } else if constexpr (std::is_same_v<T, SessionCommand::ShowAsk>) {
          return "ask " + x.call.app_key;
        } else {
          return "hide";
        }
      },
      c.v);
}

inline DetectedCall call(std::string key, CallApp app = CallApp::Zoom, AppSurface surface = AppSurface::Desktop,
                         std::optional<std::string> title_key = std::nullopt, std::uint32_t pid = 42) {
  DetectedCall c;
  c.app_key = std::move(key);
  c.app_label = "Label of " + c.app_key;
  c.title = title_key ? std::optional<std::string>("Title " + *title_key) : std::nullopt;
  c.title_key = std::move(title_key);
  c.pid = pid;
  c.surface = surface;
  c.app = app;
  return c;
}

inline DetectedCall asking(DetectedCall c) {
  c.ask = true;
  return c;
}

inline SessionEvent started(DetectedCall c) { return SessionEvent::CallStarted{std::move(c)}; }
inline SessionEvent ended(std::string key, std::uint64_t at_rel, bool final = false) {
  return SessionEvent::CallEnded{std::move(key), kT0 + at_rel, final};
}

// One step of a scenario: at this many ms after kT0 (both clocks move together), this event gives
// these commands.
struct Step {
  std::uint64_t at;
  SessionEvent event;
  std::vector<std::string> want;
};

class SessionHarness : public ::testing::Test {
 protected:
  SessionHarness() : session_(env("user-1"), [this] { return fmt::format("m{}", ++ids_); }) {
    session_.mode = RecordMode::Auto;
  }

  static meta::SessionEnv env(std::string user) {
    meta::SessionEnv e = meta::SessionEnv::this_computer("1.0.8");
    e.account_user_id = std::move(user);
    return e;
  }

  // Moves both clocks to kT0 + at (never back), then handles the event.
  std::vector<std::string> at(std::uint64_t at_rel, const SessionEvent& e) {
    const std::uint64_t target = kT0 + at_rel;
    if (target > clock_.mono_ms()) clock_.advance(target - clock_.mono_ms());
    return on(e);
  }
  std::vector<std::string> on(const SessionEvent& e) {
    std::vector<std::string> out;
    for (const auto& c : last_ = session_.handle(e, clock_)) out.push_back(describe(c));
    return out;
  }
  void run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(at(steps[i].at, steps[i].event), steps[i].want) << "step " << i << " at +" << steps[i].at;
    }
  }
  // The facts of the recording held now, or of the last finished one.
  const meta::RecordingFacts& facts() const {
    if (const auto* rec = session_.held()) return rec->facts;
    return session_.finished.back();
  }
  template <class C>
  const C& last(std::size_t skip = 0) const {
    for (auto it = last_.rbegin(); it != last_.rend(); ++it) {
      if (const auto* c = std::get_if<C>(&it->v); c && skip-- == 0) return *c;
    }
    throw std::runtime_error("no such command");
  }

  movrel_desktop_lib::testing::FakeClock clock_{kT0, clock::WallTime(std::chrono::seconds(1'800'000'000))};
  int ids_ = 0;
  machine::Session session_;
  machine::Commands last_;
};

// What the session does when the first Zoom call of a run starts.
inline const std::vector<std::string> kStartZoom = {"start mic+call zoom/42", "queue m1"};

}  // namespace movrel_desktop_lib::session::testing
