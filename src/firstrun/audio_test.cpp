#include "firstrun/audio_test.hpp"

#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace movrel_desktop_lib::firstrun {

namespace {

constexpr std::string_view kLog = "movrel_desktop_lib::firstrun";

// Clears the flag however the test ends.
struct Testing {
  explicit Testing(const std::function<void(bool)>& set) : set_(set) {
    if (set_) set_(true);
  }
  ~Testing() {
    if (set_) set_(false);
  }
  Testing(const Testing&) = delete;
  Testing& operator=(const Testing&) = delete;
  const std::function<void(bool)>& set_;
};

}  // namespace

RecorderLink recorder_link(const std::shared_ptr<runtime::Runtime>& runtime) {
  return {[runtime](bool on) { runtime->set_first_run_test(on); }, runtime::gate_probe(runtime)};
}

base::rt::Task<std::expected<Verdicts, TestError>> run_first_run_test(
    RecorderLink recorder, capture::MicSource& mic, capture::CallSource& call, std::optional<std::string> device_id,
    TestTone& tone, std::uint32_t seconds, LevelReporter report, std::shared_ptr<update::Timer> timer) {
  const Testing testing(recorder.set_testing);
  if (recorder.probe) {
    // A probe without an answer holds installs but does not stop the test: only a recording does.
    const update::InstallGate gate = co_await recorder.probe();
    if (gate.recording) co_return std::unexpected(TestError{});
  }

  auto mic_heard = std::make_shared<Heard>();
  auto call_heard = std::make_shared<Heard>();
  (void)tone.prepare();
  if (auto started = mic.start(device_id, sink_into(mic_heard, timer)); !started)
    base::log::info(kLog, "the test could not start the microphone: {}", started.error().message());
  if (auto started = call.start(capture::CallTarget::whole_system(), sink_into(call_heard, timer)); !started)
    base::log::info(kLog, "the test could not start the call source: {}", started.error().message());

  const std::uint64_t t0 = timer->now_ms();
  tone.play();
  const std::uint64_t ticks = std::uint64_t{seconds} * 1'000 / kTickMs;
  for (std::uint64_t i = 1; i <= ticks; ++i) {
    co_await timer->sleep_until(t0 + i * kTickMs);
    const float mic_level = level_since_last(*mic_heard);
    const float call_level = level_since_last(*call_heard);
    if (report) {
      try {
        report(mic_level, call_level);
      } catch (const std::exception& e) {
        base::log::debug(kLog, "the level reporter failed: {}", e.what());
      }
    }
  }
  call.stop();
  mic.stop();
  co_return Verdicts{verdict_of(false, *mic_heard, t0), verdict_of(true, *call_heard, t0)};
}

base::rt::Task<std::expected<Verdicts, TestError>> run_first_run_test(
    std::shared_ptr<runtime::Runtime> runtime, capture::MicSource& mic, capture::CallSource& call,
    std::optional<std::string> device_id, TestTone& tone, std::uint32_t seconds, LevelReporter report) {
  co_return co_await run_first_run_test(recorder_link(runtime), mic, call, std::move(device_id), tone, seconds,
                                        std::move(report));
}

}  // namespace movrel_desktop_lib::firstrun
