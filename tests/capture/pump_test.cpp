#include "capture/pump.hpp"

#include <cmath>
#include <latch>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/clock/fake_timing.hpp"

namespace movrel_desktop_lib::capture::pump {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Fixture {
  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  std::shared_ptr<health::SourceMeter> meter = std::make_shared<health::SourceMeter>();
  std::shared_ptr<ProducerStats> stats = std::make_shared<ProducerStats>();
  std::shared_ptr<Rings> rings;
  RtProducer producer;

  explicit Fixture(std::size_t samples = kRingSamples, std::size_t marks = kMarkCapacity)
      : rings(make_rings(samples, marks)), producer(rings, meter, clock, stats) {}

  std::vector<Block> drain() {
    std::vector<Block> out;
    while (auto b = take_block(*rings)) out.push_back(std::move(*b));
    return out;
  }
};

TEST(RtProducer, EmptyBlockIsAcceptedAndChangesNothing) {
  Fixture f;
  EXPECT_TRUE(f.producer.push({}, 48'000, 5));
  EXPECT_FALSE(f.meter->last_delivery());
  EXPECT_FALSE(f.stats->last_push());
  EXPECT_TRUE(f.drain().empty());
}

TEST(RtProducer, MeterSeesDeliveryAndAnyNonZeroSample) {
  struct Case {
    std::vector<float> samples;
    bool heard;
  };
  const auto zeros_with = [](std::size_t n, std::size_t at, float v) {
    std::vector<float> out(n, 0.0f);
    out[at] = v;
    return out;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, -0.0f}, false},
      {{0.0f, std::numeric_limits<float>::quiet_NaN()}, true},
      {{0.0f, 0.0f, 1e-30f}, true},
      {zeros_with(256, 200, -0.0f), false},
      {zeros_with(200, 130, std::numeric_limits<float>::quiet_NaN()), true},  // inside a later run
      {zeros_with(129, 128, std::numeric_limits<float>::denorm_min()), true},  // in the tail after the runs
  };
  for (const auto& c : cases) {
    Fixture f;
    f.clock->set_mono(7'000);
    EXPECT_TRUE(f.producer.push(c.samples, 48'000, 6'990));
    EXPECT_EQ(f.meter->last_delivery(), 7'000u);
    EXPECT_EQ(f.stats->last_push(), 7'000u);
    EXPECT_EQ(f.meter->heard.load(), c.heard);
    const auto blocks = f.drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].mark.at_ms, 6'990u);
    EXPECT_EQ(blocks[0].mark.rate_hz, 48'000u);
    EXPECT_EQ(blocks[0].samples.size(), c.samples.size());
  }
}

TEST(RtProducer, BlockThatDoesNotFitIsDroppedWholeButCountsAsDelivered) {
  // The sample ring has room while the mark ring is full.
  {
    Fixture f(1'000, 2);
    const float one[] = {0.5f};
    EXPECT_TRUE(f.producer.push(one, 16'000, 1));
    EXPECT_TRUE(f.producer.push(one, 16'000, 2));
    f.clock->advance(40);
    EXPECT_FALSE(f.producer.push(one, 16'000, 3));
    EXPECT_EQ(f.stats->dropped.load(), 1u);
    EXPECT_EQ(f.meter->last_delivery(), f.clock->mono_ms());
    EXPECT_EQ(f.drain().size(), 2u);
  }
  // The sample ring is short of room: nothing of the block is written, also not a part.
  {
    Fixture f(10);
    const std::vector<float> six(6, 0.25f);
    EXPECT_TRUE(f.producer.push(six, 16'000, 1));
    EXPECT_FALSE(f.producer.push(six, 16'000, 2));
    EXPECT_EQ(f.stats->dropped.load(), 1u);
    const auto blocks = f.drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].samples.size(), 6u);
  }
}

TEST(RtProducer, SamplesWrapAroundTheRingIntact) {
  Fixture f(8);
  const float a[] = {1, 2, 3, 4, 5, 6};
  const float b[] = {7, 8, 9, 10, 11};
  ASSERT_TRUE(f.producer.push(a, 8'000, 0));
  ASSERT_EQ(f.drain().size(), 1u);
  ASSERT_TRUE(f.producer.push(b, 8'000, 1));
  const auto blocks = f.drain();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_THAT(blocks[0].samples, ElementsAre(7, 8, 9, 10, 11));
}

TEST(RtProducer, InterleavedBlocksAreDownMixed) {
  struct Case {
    std::size_t channels;
    std::vector<float> data;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {1, {0.1f, 0.2f}, {0.1f, 0.2f}},
      {2, {1.0f, 0.0f, 0.5f, -0.5f}, {0.5f, 0.0f}},
      {4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 5}},
      {2, {0.25f, 0.75f, 0.9f}, {0.5f}},  // a trailing partial frame is ignored
      {3, {1, 2}, {}},                    // less than one frame
      {0, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::vector<float> scratch(16);
    f.producer.push_interleaved(scratch, c.data, c.channels, 48'000, 100);
    std::vector<float> got;
    for (auto& b : f.drain()) got.insert(got.end(), b.samples.begin(), b.samples.end());
    EXPECT_THAT(got, ElementsAreArray(c.mono)) << c.channels << " channels";
  }
  Fixture f;
  f.producer.push_interleaved({}, std::vector<float>{1, 2}, 1, 48'000, 0);
  EXPECT_TRUE(f.drain().empty());
}

TEST(RtProducer, LongInterleavedBlockIsPushedInScratchSizedPartsWithTheirOwnTimes) {
  Fixture f;
  std::vector<float> scratch(512);
  const std::vector<float> data(2'048 * 2, 0.5f);
  f.producer.push_interleaved(scratch, data, 2, 48'000, 1'000);
  std::vector<std::uint64_t> times;
  for (auto& b : f.drain()) {
    EXPECT_EQ(b.samples.size(), 512u);
    times.push_back(b.mark.at_ms);
  }
  EXPECT_THAT(times, ElementsAre(1'000, 1'010, 1'021, 1'032));
}

Block block(std::uint64_t at, std::uint32_t rate, std::size_t n) {
  return Block{Mark{at, rate, static_cast<std::uint32_t>(n)}, std::vector<float>(n, 0.1f)};
}

TEST(Joiner, JoinsOnlyContinuousBlocksOfOneRateUpTo500Ms) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks;  // start, samples
  };
  const Case cases[] = {
      {"2 ms late joins", {block(0, 1'000, 10), block(12, 1'000, 10)}, {{0, 20}}},
      {"2 ms early joins", {block(0, 1'000, 10), block(8, 1'000, 10)}, {{0, 20}}},
      {"3 ms off splits", {block(0, 1'000, 10), block(13, 1'000, 10)}, {{0, 10}, {13, 10}}},
      {"rate change splits", {block(0, 1'000, 10), block(10, 2'000, 10)}, {{0, 10}, {10, 10}}},
      {"499 ms takes one more, 500 ms does not",
       {block(0, 1'000, 499), block(499, 1'000, 100), block(599, 1'000, 10)},
       {{0, 599}, {599, 10}}},
  };
  for (const auto& c : cases) {
    Joiner j(pieces::Track::Call);
    std::vector<pieces::PcmChunk> out;
    for (const auto& b : c.blocks) {
      if (auto done = j.add(b)) out.push_back(std::move(*done));
    }
    if (auto done = j.flush()) out.push_back(std::move(*done));
    ASSERT_EQ(out.size(), c.chunks.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].start_ms, c.chunks[i].first) << c.name;
      EXPECT_EQ(out[i].samples.size(), c.chunks[i].second) << c.name;
      EXPECT_EQ(out[i].track, pieces::Track::Call);
    }
  }
}

TEST(Pump, DeliversEverythingLeftInTheRingsWhenReleasedOnItsOwnThread) {
  std::mutex mu;
  std::vector<pieces::PcmChunk> got;
  std::vector<std::string> threads;
  auto sink = std::make_shared<SharedSink>([&](pieces::PcmChunk c) {
    std::lock_guard lock(mu);
    got.push_back(std::move(c));
    threads.push_back(base::current_thread_name());
  });
  auto meter = std::make_shared<health::SourceMeter>();
  auto made = pump(pieces::Track::Mic, sink, meter, testing::make_fake_clock());
  ASSERT_TRUE(made);
  std::size_t pushed = 0;
  for (int i = 0; i < 200; ++i) {
    const std::vector<float> data(480, static_cast<float>(i));
    ASSERT_TRUE(made->producer.push(data, 48'000, 10'000 + static_cast<std::uint64_t>(i) * 10));
    pushed += data.size();
  }
  made->pump = Pump();  // release: the last pass drains what is left
  std::lock_guard lock(mu);
  std::size_t delivered = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    delivered += got[i].samples.size();
    EXPECT_EQ(got[i].track, pieces::Track::Mic);
    EXPECT_LE(got[i].samples.size(), 48'000u / 2 + 480);
    if (i > 0) {
      EXPECT_GT(got[i].start_ms, got[i - 1].start_ms);
    }
    EXPECT_EQ(threads[i], "movrel-pump-mic");
  }
  EXPECT_EQ(delivered, pushed);
  EXPECT_EQ(got.front().start_ms, 10'000u);
  EXPECT_FLOAT_EQ(got.back().samples.back(), 199.0f);
}

TEST(Pump, FullRingsWhileTheSinkIsStuckDropWholeBlocks) {
  std::latch entered(1);
  std::latch release(1);
  std::atomic<int> calls{0};
  auto sink = std::make_shared<SharedSink>([&](pieces::PcmChunk) {
    if (calls++ == 0) {
      entered.count_down();
      release.wait();
    }
  });
  auto made = pump(pieces::Track::Call, sink, std::make_shared<health::SourceMeter>(), testing::make_fake_clock(),
                   1'000);
  ASSERT_TRUE(made);
  const std::vector<float> block(400, 0.3f);
  ASSERT_TRUE(made->producer.push(block, 48'000, 0));
  entered.wait();  // the pump is inside the sink and drains nothing more
  EXPECT_TRUE(made->producer.push(block, 48'000, 100));
  EXPECT_TRUE(made->producer.push(block, 48'000, 200));
  EXPECT_FALSE(made->producer.push(block, 48'000, 300));
  EXPECT_EQ(made->producer.stats()->dropped.load(), 1u);
  release.count_down();
}

TEST(Pump, ASinkThatThrowsLosesOnlyItsChunk) {
  base::log::Capture logs;
  std::atomic<int> calls{0};
  std::atomic<std::size_t> delivered{0};
  auto sink = std::make_shared<SharedSink>([&](pieces::PcmChunk c) {
    if (calls++ == 0) throw std::runtime_error("disk full");
    delivered += c.samples.size();
  });
  auto made = pump(pieces::Track::Mic, sink, std::make_shared<health::SourceMeter>(), testing::make_fake_clock());
  ASSERT_TRUE(made);
  const std::vector<float> data(10, 1.0f);
  made->producer.push(data, 1'000, 0);
  while (calls.load() == 0) std::this_thread::yield();
  made->producer.push(data, 1'000, 500);
  made->pump = Pump();
  EXPECT_EQ(delivered.load(), 10u);
  EXPECT_TRUE(logs.has("capture: the chunk sink failed: disk full"));
}

TEST(SharedSink, SendAfterCloseNeverCallsTheSink) {
  int calls = 0;
  SharedSink sink([&](pieces::PcmChunk) { ++calls; });
  sink.send({});
  sink.close();
  sink.send({});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sink.closed());
}

TEST(SharedSink, CloseGivesUpOnAStuckDeliveryAfterTwoSeconds) {
  base::log::Capture logs;
  std::latch entered(1);
  std::latch release(1);
  auto sink = std::make_shared<SharedSink>([&](pieces::PcmChunk) {
    entered.count_down();
    release.wait();
  });
  std::jthread deliverer([&] { sink->send({}); });
  entered.wait();
  testing::FakeTiming t;
  const auto start = t.now_ms();
  sink->close(t);
  EXPECT_GE(t.now_ms() - start, 2'000u);
  EXPECT_LE(t.now_ms() - start, 2'002u);
  EXPECT_TRUE(logs.has("capture: a chunk delivery did not finish within 2 s of closing the sink",
                       "movrel_desktop_lib::capture::pump"));
  release.count_down();
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::pump

namespace movrel_desktop_lib::capture::pump {
namespace {

// A producer racing its pump: every sample arrives once, in order, unless its whole block was dropped.
TEST(Pump, ConcurrentProducerAndPumpKeepEverySampleInOrder) {
  std::mutex mu;
  std::vector<float> got;
  auto sink = std::make_shared<SharedSink>([&](pieces::PcmChunk c) {
    std::lock_guard lock(mu);
    got.insert(got.end(), c.samples.begin(), c.samples.end());
  });
  auto made = pump(pieces::Track::Call, sink, std::make_shared<health::SourceMeter>(), clock::system_clock(), 4'096);
  ASSERT_TRUE(made);
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kBlocks = 2'000;
  std::vector<float> block(kBlock);
  float next = 1.0f;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    for (auto& s : block) s = next++;
    made->producer.push(block, 48'000, b * 5);
    if (b % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::uint64_t dropped = made->producer.stats()->dropped.load();
  made->pump = Pump();
  std::lock_guard lock(mu);
  EXPECT_EQ(got.size() + dropped * kBlock, kBlock * kBlocks);
  for (std::size_t i = 1; i < got.size(); ++i) {
    ASSERT_LT(got[i - 1], got[i]) << i;
    if (static_cast<std::size_t>(got[i] - 1.0f) % kBlock != 0) {
      ASSERT_EQ(got[i], got[i - 1] + 1.0f) << i;
    }
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::pump
