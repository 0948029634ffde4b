// The folder walk of one search root over a synthetic home of 50,000 files, against
// `find ROOT -maxdepth 4` over the same tree in the same run. The walk stops after 20,000 entries
// by design, so it reads less of the tree than find does; the figure is what a search of such a
// home costs. CPU time, as in the digest benchmark.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "clock/clock.hpp"
#include "cpu_time.hpp"
#include "transcribe/found/walk.hpp"

namespace {

namespace fs = std::filesystem;
namespace found = movrel_desktop_lib::transcribe::found;

// 50 projects × 10 folders × 100 files, three levels below the root.
struct Home {
  fs::path root = fs::temp_directory_path() / ("walk-bench-" + std::to_string(::getpid()));
  Home() {
    for (int p = 0; p < 50; ++p) {
      for (int d = 0; d < 10; ++d) {
        const fs::path folder = root / ("project-" + std::to_string(p)) / ("folder-" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < 100; ++f) std::ofstream(folder / ("file-" + std::to_string(f) + ".txt")) << "x";
      }
    }
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& home() {
  static const Home h;
  return h.root;
}

void BM_Walk50kFiles(benchmark::State& state) {
  const fs::path& root_path = home();
  found::places::Env env;
  env.home = root_path;
  const found::Finder finder(std::make_shared<found::fs::RealFs>(), env, {}, {});
  const movrel_desktop_lib::clock::SystemClock clock;
  const found::places::Root root{found::places::NoApp{}, root_path, "~", false, 4, false};
  for (auto _ : state) {
    const double t0 = bench_cpu::self_seconds();
    std::set<found::fs::Path> seen;
    found::Walk walk(finder, clock, root, found::Source{std::nullopt, "~"}, [] { return false; }, seen, {}, 0);
    walk.visit(root_path, 0);
    benchmark::DoNotOptimize(walk.found);
    state.counters["entries"] = static_cast<double>(walk.entries);
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
  }
}

void BM_Find50kFiles(benchmark::State& state) {
  const fs::path& root_path = home();
  for (auto _ : state) {
    state.SetIterationTime(bench_cpu::child_seconds({"find", root_path.string(), "-maxdepth", "4"}, state));
  }
}

BENCHMARK(BM_Walk50kFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Find50kFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
