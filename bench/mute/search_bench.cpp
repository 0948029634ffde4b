// The mute control search over a call application of 40,000 elements that answer at once: the
// search's own cost (queueing, label rules, attribute reads through the simulated tree).
#include <string>

#include <benchmark/benchmark.h>

#include "base/log.hpp"
#include "mute/mac_ax.hpp"
#include "platform/accessibility/sim_tree.hpp"

namespace {

using namespace movrel_desktop_lib;
namespace ax = platform::accessibility;

constexpr std::uint32_t kPid = 77;

// One window, 199 groups of 200 labelled texts: 40,000 elements. With `control`, the last text is
// the hinted mute button, so the search takes every element before it finds it.
std::shared_ptr<ax::SimAccessibility> meeting_app(bool control) {
  auto sim = std::make_shared<ax::SimAccessibility>();
  auto window = sim->add_element(sim->add_application(kPid), ax::kWindows);
  sim->set(window, ax::kRole, "AXWindow");
  ax::Element last;
  for (int g = 0; g < 199; ++g) {
    auto group = sim->add_element(window);
    sim->set(group, ax::kRole, "AXGroup");
    for (int i = 0; i < 200; ++i) {
      last = sim->add_element(group);
      sim->set(last, ax::kRole, "AXStaticText");
      sim->set(last, ax::kTitle, "Participant " + std::to_string(g * 200 + i));
    }
  }
  if (control) {
    sim->set(last, ax::kRole, "AXButton");
    sim->set(last, ax::kDescription, "Mute (\u2318\u21e7A)");
  }
  return sim;
}

void search_finds_last(benchmark::State& state) {
  base::log::set_min_level(base::log::Level::error);
  auto sim = meeting_app(true);
  for (auto _ : state) {
    mute::mac_ax::MacAxMute reader(sim, kPid, [] { return std::uint64_t{0}; });
    benchmark::DoNotOptimize(reader.poll());
  }
  state.counters["elements"] = static_cast<double>(sim->size() - 1);
}
BENCHMARK(search_finds_last)->Unit(benchmark::kMillisecond);

void search_finds_nothing(benchmark::State& state) {
  base::log::set_min_level(base::log::Level::error);
  auto sim = meeting_app(false);
  mute::mac_ax::MacAxMute reader(sim, kPid, [] { return std::uint64_t{0}; });
  for (auto _ : state) benchmark::DoNotOptimize(reader.probe());
}
BENCHMARK(search_finds_nothing)->Unit(benchmark::kMillisecond);

}  // namespace
