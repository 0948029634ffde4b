// One full detection poll of a busy simulated computer: 400 processes (a few dozen using audio or
// holding power assertions), a Zoom call, and 3 browsers in a call with 12 windows of 30 tabs each;
// then the sample through the pipeline. The simulated facilities' own costs are included, so the
// figure is an upper bound of the sampler's.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "detect/pipeline.hpp"
#include "support/detect/detect_world.hpp"

namespace movrel_desktop_lib::detect {
namespace {

void build(testing::DetectWorld& w) {
  for (std::int32_t pid = 1000; pid < 1400 - 8; ++pid) {
    const bool app = pid % 10 == 0;
    w.audio->add_process({.pid = pid, .parent_pid = app ? 1 : pid - (pid % 10),
                          .exe_path = fmt::format("/Applications/App{}.app/Contents/MacOS/app", pid - pid % 10),
                          .bundle_id = fmt::format("com.example.app{}", pid - pid % 10),
                          .audio_object = pid % 7 == 0, .running_output = pid % 14 == 0});
    w.bundles->set(fmt::format("/Applications/App{}.app", pid - pid % 10), fmt::format("com.example.app{}", pid));
    if (pid % 50 == 0) w.assertions->add({pid, "app", "Playing audio", "PreventUserIdleSystemSleep"});
  }
  const auto zoom = w.add_app(2000, "/Applications/zoom.us.app", "us.zoom.xos", "zoom.us");
  w.add_window(zoom, "Design review - Zoom");
  w.assertions->add({2000, "zoom.us", "Zoom is in a meeting", "PreventUserIdleDisplaySleep"});
  const char* ids[] = {"com.google.Chrome", "com.microsoft.edgemac", "org.mozilla.firefox"};
  const char* kinds[] = {"Inbox (3) - mail", "Quarterly plan - Google Docs - Audio playing",
                         "Pull request #1234 · repo - Memory usage - 212 MB", "Сводка продаж — Таблицы",
                         "لوحة المتابعة - Pinned", "Weekly sync | Microsoft Teams", "Design review - Zoom"};
  for (std::int32_t b = 0; b < 3; ++b) {
    const auto pid = 3000 + b * 10;
    const auto bundle = fmt::format("/Applications/Browser{}.app", b);
    const auto app = w.add_app(pid, bundle, ids[b], "browser");
    w.add_helper(pid + 1, pid, bundle);
    w.assertions->add({pid + 1, "helper", "WebRTC has active PeerConnections", "PreventUserIdleSystemSleep"});
    for (std::uint32_t win = 0; win < 12; ++win) {
      std::vector<std::string> tabs;
      for (std::uint32_t t = 0; t < 30; ++t) tabs.push_back(fmt::format("{} {}", kinds[(t + win) % 7], t));
      if (b == 0 && win == 3) tabs[5] = "Meet - abc-defg-hij - Camera and microphone recording";
      w.add_browser_window(app, pid, fmt::format("Window {} - Google Chrome", win), tabs, win % 30,
                           "https://example.com/page", static_cast<std::uint32_t>(100 * b) + win + 1);
    }
  }
}

void BM_FullPoll(benchmark::State& state) {
  testing::DetectWorld w;
  build(w);
  mac::live::MacSampler sampler(w.deps());
  pipeline::DetectionPipeline pipeline(api::types::Platform::Mac);
  std::size_t calls = 0;
  for (auto _ : state) {
    w.clock->advance(2000);
    auto poll = sampler.poll();
    const auto events = pipeline.feed(Observed{std::move(poll.processes), w.clock->mono_ms(), poll.complete});
    calls = pipeline.calls_on().size();
    benchmark::DoNotOptimize(events);
  }
  state.counters["calls_on"] = static_cast<double>(calls);
}
BENCHMARK(BM_FullPoll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movrel_desktop_lib::detect
