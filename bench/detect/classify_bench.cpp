// Classifying one sample with 3 browsers × 12 windows × 30 tabs, the browser call memory carried
// from sample to sample as the pipeline does.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "detect/rules/classify.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

std::vector<ProcessObservation> busy_browsers() {
  const char* ids[] = {"com.google.Chrome", "com.microsoft.edgemac", "org.mozilla.firefox"};
  const char* kinds[] = {"Inbox (3) - mail", "Quarterly plan - Google Docs - Audio playing",
                         "Pull request #1234 · repo - Memory usage - 212 MB", "Сводка продаж — Таблицы",
                         "لوحة المتابعة - Pinned", "Weekly sync | Microsoft Teams", "Design review - Zoom"};
  std::vector<ProcessObservation> out;
  for (std::uint32_t b = 0; b < 3; ++b) {
    ProcessObservation o{.bundle_id = ids[b], .name = "browser", .pid = 1000 * (b + 1), .root = 1000 * (b + 1),
                         .webrtc = true, .browser = true};
    for (std::uint32_t w = 0; w < 12; ++w) {
      TabStrip strip{.selected = w % 30, .window_title = fmt::format("Window {} - Google Chrome - Work", w),
                     .address = "https://example.com/some/page?q=1", .window_number = 100 * b + w + 1};
      for (std::uint32_t t = 0; t < 30; ++t) strip.tabs.push_back(fmt::format("{} {}", kinds[(t + w) % 7], t));
      if (b == 0 && w == 3) strip.tabs[5] = "Meet - abc-defg-hij - Camera and microphone recording";
      o.tab_strips.push_back(std::move(strip));
    }
    out.push_back(std::move(o));
  }
  return out;
}

void BM_ClassifyBusyBrowsers(benchmark::State& state) {
  const auto obs = busy_browsers();
  BrowserCallMemory memory;
  for (auto _ : state) {
    auto calls = classify_with_memory(obs, api::types::Platform::Mac, {}, {}, memory);
    benchmark::DoNotOptimize(calls);
  }
  state.SetItemsProcessed(state.iterations() * 3 * 12 * 30);
}
BENCHMARK(BM_ClassifyBusyBrowsers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace movrel_desktop_lib::detect::rules
