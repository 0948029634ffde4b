// Rebuilding a 60-minute track from six 10-minute pieces, against ffmpeg decoding the same pieces
// to 16 kHz 16-bit mono, in the same run. Every time is CPU time (user + system): ours from this
// process, ffmpeg's from its children. "peak_MiB" is the largest resident set while the work ran:
// ours includes the track it returns (60 min × 16,000 × 2 bytes = 110 MiB), ffmpeg's largest child
// streams to /dev/null and holds none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_time.hpp"
#include "pieces/opus_ogg.hpp"
#include "pieces/piece_reader.hpp"
#include "transcribe/timeline/timeline.hpp"

namespace {

namespace fs = std::filesystem;
namespace timeline = movrel_desktop_lib::transcribe::timeline;

constexpr std::uint64_t kPieceMs = 600'000;
constexpr int kPieces = 6;

struct WorkDir {
  fs::path path = fs::temp_directory_path() / ("transcribe-bench-" + std::to_string(::getpid()));
  WorkDir() { fs::create_directories(path); }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::vector<timeline::PieceRef>& pieces() {
  static const WorkDir work;
  static const std::vector<timeline::PieceRef> refs = [] {
    const fs::path& dir = work.path;
    std::vector<timeline::PieceRef> out;
    for (int i = 0; i < kPieces; ++i) {
      const fs::path p = dir / (std::to_string(i) + ".opus");
      auto file = movrel_desktop_lib::pieces::opus_ogg::PieceFile::create(p, 1, 28'000);
      (void)file->write(piece_test::voice(48 * kPieceMs, 48'000, static_cast<std::uint64_t>(i) + 1));
      (void)std::move(*file).finish();
      out.push_back({static_cast<std::uint32_t>(i), p, i * kPieceMs, kPieceMs, ""});
    }
    return out;
  }();
  return refs;
}

void BM_BuildTrack60Min(benchmark::State& state) {
  const auto& refs = pieces();
  for (auto _ : state) {
    bench_cpu::reset_peak_rss();
    const double t0 = bench_cpu::self_seconds();
    auto track = timeline::build_track(refs, kPieces * kPieceMs, {});
    benchmark::DoNotOptimize(track);
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
    state.counters["peak_MiB"] = std::max(state.counters["peak_MiB"].value, bench_cpu::peak_rss_mib());
  }
}

void BM_Ffmpeg60Min(benchmark::State& state) {
  const auto& refs = pieces();
  for (auto _ : state) {
    double cpu = 0;
    for (const auto& p : refs) {
      double peak = 0;
      cpu += bench_cpu::child_seconds({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", p.path.string(), "-ar",
                                       "16000", "-ac", "1", "-f", "s16le", "-y", "/dev/null"},
                                      state, &peak);
      state.counters["peak_MiB"] = std::max(state.counters["peak_MiB"].value, peak);
    }
    state.SetIterationTime(cpu);
  }
}

// The two halves of the rebuild, to see where the time goes.
void BM_DecodeOnly60Min(benchmark::State& state) {
  const auto& refs = pieces();
  for (auto _ : state) {
    const double t0 = bench_cpu::self_seconds();
    for (const auto& p : refs) {
      auto d = timeline::decode_ogg_opus(p.path, std::nullopt);
      benchmark::DoNotOptimize(d);
    }
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
  }
}

void BM_DecimateOnly60Min(benchmark::State& state) {
  const auto in = timeline::decode_ogg_opus(pieces().front().path, std::nullopt).value();
  for (auto _ : state) {
    const double t0 = bench_cpu::self_seconds();
    for (int i = 0; i < kPieces; ++i) {
      auto d = timeline::decimate(in);
      benchmark::DoNotOptimize(d);
    }
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
  }
}

BENCHMARK(BM_DecodeOnly60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecimateOnly60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BuildTrack60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ffmpeg60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
