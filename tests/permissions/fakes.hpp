#pragma once
// A call source that delivers what the test hands it, and a small world of scripted events around
// the call-audio test: time moves on a fake clock at each of the test's sleeps.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "capture/source.hpp"
#include "permissions/mac.hpp"
#include "permissions/this_mac.hpp"
#include "platform/tcc/tcc.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::permissions::testing {

class FakeCallSource final : public capture::CallSource {
 public:
  struct Shared {
    std::mutex mu;
    std::optional<capture::ChunkSink> sink;
    std::vector<capture::CallTarget> targets;
    int starts = 0;
    int stops = 0;
    std::optional<capture::CaptureError> start_error;
    bool start_throws = false;
  };

  explicit FakeCallSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::expected<void, capture::CaptureError> start(const capture::CallTarget& target, capture::ChunkSink sink) override {
    std::lock_guard lock(shared_->mu);
    ++shared_->starts;
    shared_->targets.push_back(target);
    if (shared_->start_throws) throw std::runtime_error("start blew up");
    if (shared_->start_error) return std::unexpected(*shared_->start_error);
    shared_->sink.emplace(std::move(sink));
    return {};
  }
  void stop() override {
    std::lock_guard lock(shared_->mu);
    ++shared_->stops;
    shared_->sink.reset();
  }
  capture::SourceHealth health() const override { return {}; }

  // Hands a chunk to the sink while the source runs.
  static void deliver(Shared& shared, std::vector<float> samples) {
    std::lock_guard lock(shared.mu);
    if (shared.sink) (*shared.sink)(pieces::PcmChunk{std::move(samples), 0, 48'000, pieces::Track::Call});
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// System answers for a test: the call-audio answer is scripted, the others allow.
inline mac::System sim_system(std::shared_ptr<platform::tcc::SimFramework> tcc) {
  return mac::System::with(std::make_shared<platform::avcapture::SimCaptureAuthorization>(),
                           std::make_shared<platform::accessibility::SimTrust>(), std::move(tcc));
}

// The call-audio test's surroundings. Times are milliseconds since the test began.
struct Rig {
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock = movrel_desktop_lib::testing::make_fake_clock();
  std::uint64_t t0 = clock->mono_ms();
  std::shared_ptr<FakeCallSource::Shared> source = std::make_shared<FakeCallSource::Shared>();
  std::vector<std::uint64_t> plays;
  // From this time on a played chime reaches the tap (none: it never does).
  std::optional<std::uint64_t> chime_audible_from;
  std::optional<int> throw_on_play;  // the play with this number (from 1) throws
  std::multimap<std::uint64_t, std::function<void()>> events;
  std::optional<std::uint64_t> ended_at;

  std::shared_ptr<platform::tcc::SimFramework> tcc = std::make_shared<platform::tcc::SimFramework>(2);
  mac::System system = sim_system(tcc);

  std::uint64_t now() const { return clock->mono_ms() - t0; }
  void at(std::uint64_t ms, std::function<void()> fn) { events.emplace(ms, std::move(fn)); }

  void run_due() {
    while (!events.empty() && events.begin()->first <= now()) {
      auto fn = std::move(events.begin()->second);
      events.erase(events.begin());
      fn();
    }
  }

  std::unique_ptr<mac::ThisMac> make(std::optional<std::filesystem::path> chime = "/chime.wav") {
    return std::make_unique<mac::ThisMac>(
        system, std::make_unique<FakeCallSource>(source), std::move(chime),
        [this](const std::filesystem::path&) {
          run_due();
          plays.push_back(now());
          if (throw_on_play && static_cast<int>(plays.size()) == *throw_on_play) throw std::runtime_error("no player");
          if (chime_audible_from && now() >= *chime_audible_from) FakeCallSource::deliver(*source, {0.0f, 0.3f, -0.3f});
        },
        [this](std::chrono::milliseconds d) {
          clock->advance(static_cast<std::uint64_t>(d.count()));
          run_due();
        });
  }

  // Events due at 0 run at the first play, after the test read its starting state.
  PermState run(AskFlags& flags, AskMode mode) {
    auto system = make();
    PermState result = ask_call_audio(*system, flags, mode);
    ended_at = now();
    return result;
  }
};

}  // namespace movrel_desktop_lib::permissions::testing
