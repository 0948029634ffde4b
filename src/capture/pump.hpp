#pragma once
// The hand-over of audio from a real-time callback to an ordinary thread. The callback pushes each
// block into two lock-free single-producer single-consumer rings (samples and block marks); a pump
// thread per live capture drains them every 10 ms, joins consecutive blocks into chunks of about
// 500 ms at most and hands them to the run's shared sink.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>
#include <optional>

#include "capture/error.hpp"
#include "capture/health.hpp"
#include "capture/source.hpp"
#include "base/timing.hpp"
#include "clock/clock.hpp"
#include "pieces/types.hpp"

namespace movrel_desktop_lib::capture::pump {

// What both live captures ask for: 10 s of audio at 48 kHz.
inline constexpr std::size_t kRingSamples = 480'000;
inline constexpr std::size_t kMarkCapacity = 4'096;

struct Mark {
  std::uint64_t at_ms = 0;  // capture time of the block's first sample, monotonic milliseconds
  std::uint32_t rate_hz = 0;
  std::uint32_t count = 0;  // samples of the block
};

struct ProducerStats {
  std::atomic<std::uint64_t> last_push_ms{health::kNoTime};
  std::atomic<std::uint64_t> dropped{0};  // blocks dropped whole because a ring was full

  std::optional<std::uint64_t> last_push() const {
    const std::uint64_t v = last_push_ms.load();
    return v == health::kNoTime ? std::nullopt : std::optional(v);
  }
};

struct Rings;  // the two rings; defined in pump.cpp so the ring library stays out of this header

std::shared_ptr<Rings> make_rings(std::size_t samples, std::size_t marks = kMarkCapacity);

// One block as the consumer takes it out of the rings.
struct Block {
  Mark mark;
  std::vector<float> samples;
};
// The consumer's side: the next block, skipping a mark whose samples cannot be taken.
std::optional<Block> take_block(Rings& rings);

// Joins consecutive blocks into chunks: a block continues the pending chunk when its rate is the
// same, the chunk is at most 499 ms long, and the block starts within 2 ms of where the chunk ends.
class Joiner {
 public:
  explicit Joiner(pieces::Track track) : track_(track) {}
  // The chunk that the block ended, if any.
  std::optional<pieces::PcmChunk> add(Block block);
  std::optional<pieces::PcmChunk> flush();

 private:
  pieces::Track track_;
  std::optional<pieces::PcmChunk> pending_;
};

// The real-time side of one hand-over. push and push_interleaved take no lock, allocate nothing and
// make no system call but the clock read.
class RtProducer {
 public:
  RtProducer(std::shared_ptr<Rings> rings, std::shared_ptr<health::SourceMeter> meter,
             std::shared_ptr<const clock::Clock> clock, std::shared_ptr<ProducerStats> stats);
  RtProducer(RtProducer&&) noexcept;
  RtProducer& operator=(RtProducer&&) noexcept;
  ~RtProducer();

  // True when the block was accepted (or was empty); false when it was dropped whole.
  bool push(std::span<const float> mono, std::uint32_t rate_hz, std::uint64_t at_ms);
  // Down-mixes interleaved samples into `scratch` (allocated once by the caller) and pushes the
  // result in parts of at most scratch.size() frames.
  void push_interleaved(std::span<float> scratch, std::span<const float> interleaved, std::size_t channels,
                        std::uint32_t rate_hz, std::uint64_t at_ms);

  const std::shared_ptr<ProducerStats>& stats() const { return stats_; }
  const std::shared_ptr<health::SourceMeter>& meter() const { return meter_; }

 private:
  std::shared_ptr<Rings> rings_;
  std::shared_ptr<health::SourceMeter> meter_;
  std::shared_ptr<const clock::Clock> clock_;
  std::shared_ptr<ProducerStats> stats_;
};

// Shared by a source and its pump threads; its lock serialises every delivery of one run.
class SharedSink {
 public:
  explicit SharedSink(ChunkSink sink) : sink_(std::move(sink)) {}

  // Delivers the chunk unless the sink is closed. An exception from the sink reaches the caller.
  void send(pieces::PcmChunk chunk);
  // Marks the sink closed and waits up to 2 s for a delivery in progress to end.
  void close(base::timing::Timing& t = base::timing::real());
  bool closed() const { return closed_.load(); }

 private:
  std::mutex mu_;
  ChunkSink sink_;
  std::atomic<bool> closed_{false};
};

// Owns one pump thread. Releasing it sets the stop flag and joins the thread after its final pass.
class Pump {
 public:
  Pump() = default;
  Pump(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<ProducerStats> stats, std::jthread thread)
      : stop_(std::move(stop)), stats_(std::move(stats)), thread_(std::move(thread)) {}
  Pump(Pump&&) noexcept = default;
  Pump& operator=(Pump&& o) noexcept;
  ~Pump() { shut(); }

  const std::shared_ptr<ProducerStats>& stats() const { return stats_; }

 private:
  void shut();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<ProducerStats> stats_;
  std::jthread thread_;
};

struct HandOver {
  RtProducer producer;
  Pump pump;
};

// Creates the rings (`ring_samples` samples, raised to 1, and 4,096 marks), fresh stats and the
// pump thread "movrel-pump-mic" or "movrel-pump-call".
std::expected<HandOver, CaptureError> pump(pieces::Track track, std::shared_ptr<SharedSink> sink,
                                           std::shared_ptr<health::SourceMeter> meter,
                                           std::shared_ptr<const clock::Clock> clock,
                                           std::size_t ring_samples = kRingSamples);

}  // namespace movrel_desktop_lib::capture::pump
