#pragma once
// A recorder on a fake clock: the controller with the real piece writer, the real upload queue and
// scriptable capture sources whose sinks the caller feeds. No test framework: benchmarks use it too.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "session/controller/controller.hpp"
#include "support/capture/fake_sources.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::session::controller::testing {

namespace fs = std::filesystem;
using movrel_desktop_lib::testing::FakeCallSource;
using movrel_desktop_lib::testing::FakeClock;
using movrel_desktop_lib::testing::FakeMicSource;
using namespace api::types;

struct UiLog final : SessionUi {
  explicit UiLog(std::shared_ptr<std::vector<std::string>> log) : log(std::move(log)) {}
  void show_ask(const DetectedCall& call) override { log->push_back("ask " + call.app_key); }
  void hide_ask() override { log->push_back("hide"); }
  std::shared_ptr<std::vector<std::string>> log;
};

// Answers every read with the state it is told.
struct ScriptedMute final : mute::MuteProvider {
  explicit ScriptedMute(std::shared_ptr<std::atomic<mute::MuteState>> state) : state(std::move(state)) {}
  mute::MuteState poll() override { return *state; }
  std::optional<mute::Dated> poll_dated(std::uint64_t at) override { return mute::Dated{*state, at}; }
  std::optional<mute::MuteState> probe() override { return state->load(); }
  std::shared_ptr<std::atomic<mute::MuteState>> state;
};

inline meta::SessionEnv env_of(std::string user) {
  meta::SessionEnv e = meta::SessionEnv::this_computer("1.0.8");
  e.account_user_id = std::move(user);
  return e;
}

inline DetectedCall zoom_call(std::uint32_t pid = 42) {
  DetectedCall c;
  c.app_key = "us.zoom.xos";
  c.app_label = "Zoom";
  c.pid = pid;
  c.app = CallApp::Zoom;
  return c;
}

inline constexpr std::uint64_t kMonoStart = 1'000'000;
// Every process's clock keeps wall and monotonic time in step from one start, as one computer's would.
inline std::shared_ptr<FakeClock> clock_at(std::uint64_t mono_ms) {
  auto c = std::make_shared<FakeClock>(kMonoStart);
  c->advance(mono_ms - kMonoStart);
  return c;
}

// A controller on a fake clock with the real writer and queue in `dir` and scriptable sources: a
// recorder process as it starts.
struct Recorder {
  Recorder(const fs::path& dir, std::uint64_t mono_ms, std::uint64_t piece_ms) : clock(clock_at(mono_ms)) {
    auto q = queue::UploadQueue::open(dir / "queue.sqlite3", dir / "queue", nullptr, clock, "u1");
    if (!q) return;
    queue = *q;
    auto mic_source = std::make_unique<FakeMicSource>();
    auto call_source = std::make_unique<FakeCallSource>();
    mic = mic_source.get();
    call = call_source.get();
    machine::Session s(env_of("u1"), [] { return base::uuid_v4(); });
    s.mode = RecordMode::Auto;
    auto mute = std::make_shared<std::atomic<mute::MuteState>>(mute::MuteState::Unmuted);
    ControllerParts parts{std::move(s),
                          dir / "queue",
                          std::nullopt,
                          clock,
                          queue,
                          std::move(mic_source),
                          std::move(call_source),
                          [mute](const DetectedCall&) { return std::make_unique<ScriptedMute>(mute); },
                          std::make_unique<UiLog>(std::make_shared<std::vector<std::string>>())};
    parts.piece_limits.piece_ms = piece_ms;
    ctrl = std::make_unique<Controller>(std::move(parts));
  }

  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<queue::UploadQueue> queue;
  std::unique_ptr<Controller> ctrl;
  FakeMicSource* mic = nullptr;
  FakeCallSource* call = nullptr;
};

// `ms` of a tone on one track (a pitch of its own), starting at `start_ms` on the monotonic clock.
inline pieces::PcmChunk tone(pieces::Track t, std::uint64_t start_ms, std::uint64_t ms) {
  pieces::PcmChunk c;
  c.track = t;
  c.rate_hz = 48'000;
  c.start_ms = start_ms;
  c.samples.resize(ms * 48);
  const double hz = t == pieces::Track::Mic ? 440.0 : 660.0;
  for (std::size_t i = 0; i < c.samples.size(); ++i)
    c.samples[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * hz * static_cast<double>(start_ms * 48 + i) / 48'000.0));
  return c;
}

}  // namespace movrel_desktop_lib::session::controller::testing
