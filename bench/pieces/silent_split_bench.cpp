// The split of a recording that received no audio at all: cut at its greatest length (just under
// eight hours), both tracks are written out as silence in one call, on the thread and under the
// lock that the controller and the capture pumps share. Wall time, not CPU time: the syncs cost
// the disk's time. The files go to the temporary folder: on a memory file system the syncs would
// cost nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "pieces/writer.hpp"

namespace {

namespace pieces = movrel_desktop_lib::pieces;
namespace fs = std::filesystem;

// A meeting is split when it runs this long (the session's greatest length).
constexpr std::uint64_t kGreatestLengthMs = 28'740'000;

void BM_SilentEightHourSplit(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("silent-split-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    fs::remove_all(folder);
    auto w = pieces::writer::MeetingWriter::new_continuing(folder, {pieces::Track::Mic, pieces::Track::Call}, 0,
                                                           pieces::writer::Limits{}, 0);
    if (!w) {
      state.SkipWithError(w.error().message().c_str());
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto closed = w->cut(kGreatestLengthMs);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    if (!closed) {
      state.SkipWithError(closed.error().message().c_str());
      break;
    }
    std::uint64_t bytes = 0;
    for (const auto& piece : *closed) bytes += piece.bytes;
    state.counters["pieces"] = static_cast<double>(closed->size());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["syncs"] = static_cast<double>(w->syncs());
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

BENCHMARK(BM_SilentEightHourSplit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
