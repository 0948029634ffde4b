// The real-time push of the capture hand-over, against a plain copy of the same block.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/pump.hpp"

namespace {

using namespace movrel_desktop_lib;

struct HandOver {
  std::shared_ptr<capture::pump::Rings> rings = capture::pump::make_rings(capture::pump::kRingSamples);
  capture::pump::RtProducer producer{rings, std::make_shared<capture::health::SourceMeter>(), clock::system_clock(),
                                     std::make_shared<capture::pump::ProducerStats>()};
  void drain() {
    while (capture::pump::take_block(*rings)) {
    }
  }
};

// Speech: the meter has heard something, so the block is only copied.
void push_blocks(benchmark::State& state, float value) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  HandOver h;
  std::vector<float> block(frames, value);
  const std::size_t fits = capture::pump::kRingSamples / frames - 1;
  std::size_t pushed = 0;
  std::uint64_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.producer.push(block, 48'000, at++));
    if (++pushed == fits) {
      state.PauseTiming();
      h.drain();
      pushed = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frames * sizeof(float)));
}
void BM_push(benchmark::State& state) { push_blocks(state, 0.25f); }
BENCHMARK(BM_push)->Arg(512)->Arg(1'024)->Arg(4'096);

// Silence: every block is also scanned for a sample that is not zero.
void BM_push_silent(benchmark::State& state) { push_blocks(state, 0.0f); }
BENCHMARK(BM_push_silent)->Arg(512)->Arg(1'024)->Arg(4'096);

void BM_push_interleaved_stereo(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  HandOver h;
  std::vector<float> block(frames * 2, 0.25f);
  std::vector<float> scratch(16'384);
  const std::size_t fits = capture::pump::kRingSamples / frames - 1;
  std::size_t pushed = 0;
  for (auto _ : state) {
    h.producer.push_interleaved(scratch, block, 2, 48'000, 0);
    if (++pushed == fits) {
      state.PauseTiming();
      h.drain();
      pushed = 0;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frames * 2 * sizeof(float)));
}
BENCHMARK(BM_push_interleaved_stereo)->Arg(512)->Arg(1'024)->Arg(4'096);

// The floor: copying the same block with memcpy.
void BM_memcpy(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<float> block(frames, 0.25f);
  std::vector<float> dst(frames);
  for (auto _ : state) {
    std::memcpy(dst.data(), block.data(), frames * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frames * sizeof(float)));
}
BENCHMARK(BM_memcpy)->Arg(512)->Arg(1'024)->Arg(4'096);

}  // namespace
