// Rebuilding a 60-minute track from six 10-minute pieces, against ffmpeg decoding the same pieces
// to 16 kHz 16-bit mono, in the same run. Every figure is CPU time (user + system): ours from this
// process, ffmpeg's from its children.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pieces/opus_ogg.hpp"
#include "pieces/piece_reader.hpp"
#include "transcribe/timeline/timeline.hpp"

extern char** environ;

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

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double child_cpu_seconds(std::vector<std::string> args, benchmark::State& state) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError(("cannot start " + args[0]).c_str());
    return 0;
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError((args[0] + " failed").c_str());
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

void BM_BuildTrack60Min(benchmark::State& state) {
  const auto& refs = pieces();
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    auto track = timeline::build_track(refs, kPieces * kPieceMs, {});
    benchmark::DoNotOptimize(track);
    state.SetIterationTime(cpu_seconds() - t0);
  }
}

void BM_Ffmpeg60Min(benchmark::State& state) {
  const auto& refs = pieces();
  for (auto _ : state) {
    double cpu = 0;
    for (const auto& p : refs) {
      cpu += child_cpu_seconds({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", p.path.string(), "-ar",
                                "16000", "-ac", "1", "-f", "s16le", "-y", "/dev/null"},
                               state);
    }
    state.SetIterationTime(cpu);
  }
}

// The two halves of the rebuild, to see where the time goes.
void BM_DecodeOnly60Min(benchmark::State& state) {
  const auto& refs = pieces();
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    for (const auto& p : refs) {
      auto d = timeline::decode_ogg_opus(p.path, std::nullopt);
      benchmark::DoNotOptimize(d);
    }
    state.SetIterationTime(cpu_seconds() - t0);
  }
}

void BM_DecimateOnly60Min(benchmark::State& state) {
  const auto in = timeline::decode_ogg_opus(pieces().front().path, std::nullopt).value();
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    for (int i = 0; i < kPieces; ++i) {
      auto d = timeline::decimate(in);
      benchmark::DoNotOptimize(d);
    }
    state.SetIterationTime(cpu_seconds() - t0);
  }
}

BENCHMARK(BM_DecodeOnly60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecimateOnly60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BuildTrack60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ffmpeg60Min)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
