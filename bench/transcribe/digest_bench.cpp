// The digest of a 1 GiB file through the model file layer, against sha256sum and
// `openssl dgst -sha256` over the same file in the same run. The file is read once first, so every
// contender reads from the page cache. Figures are CPU time (ours from this process, the others'
// from their children): on a shared machine wall time measures the neighbours more than the hash.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cpu_time.hpp"
#include "transcribe/found/fs.hpp"

namespace {

namespace fs = std::filesystem;
namespace found_fs = movrel_desktop_lib::transcribe::found::fs;

constexpr std::uint64_t kBytes = 1ull << 30;

struct BigFile {
  fs::path path = fs::temp_directory_path() / ("digest-bench-" + std::to_string(::getpid()) + ".bin");
  BigFile() {
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(7);
    for (auto& c : block) c = static_cast<char>(rng());
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t i = 0; i < kBytes / block.size(); ++i) {
      block[i % block.size()] ^= 1;  // no two blocks alike
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    std::vector<char> sink(1 << 20);
    std::ifstream warm(path, std::ios::binary);
    while (warm.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
    }
  }
  ~BigFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

const fs::path& big_file() {
  static const BigFile file;
  return file.path;
}

void BM_Ours1GiB(benchmark::State& state) {
  const auto& path = big_file();
  const found_fs::RealFs files;
  for (auto _ : state) {
    const double t0 = bench_cpu::self_seconds();
    auto digest = files.sha256(path, [] { return false; }, [](std::uint64_t) {});
    if (!digest || !*digest) state.SkipWithError("the digest failed");
    benchmark::DoNotOptimize(digest);
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_Sha256sum1GiB(benchmark::State& state) {
  const auto& path = big_file();
  for (auto _ : state) {
    state.SetIterationTime(bench_cpu::child_seconds({"sha256sum", path.string()}, state));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_OpensslDgst1GiB(benchmark::State& state) {
  const auto& path = big_file();
  for (auto _ : state) {
    state.SetIterationTime(bench_cpu::child_seconds({"openssl", "dgst", "-sha256", path.string()}, state));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_Ours1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha256sum1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpensslDgst1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
