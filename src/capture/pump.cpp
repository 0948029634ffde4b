#include "capture/pump.hpp"

#include <bit>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::capture::pump {

namespace {
constexpr std::string_view kPumpTarget = "movrel_desktop_lib::capture::pump";
constexpr std::uint64_t kJoinWithinMs = 2;        // a block may continue its chunk this far off
constexpr std::uint64_t kChunkLimitMs = 499;      // a chunk this long still takes one more block
constexpr auto kPassInterval = std::chrono::milliseconds(10);
constexpr std::uint64_t kCloseWaitMs = 2'000;

std::uint64_t duration_ms(std::size_t samples, std::uint32_t rate_hz) {
  return static_cast<std::uint64_t>(samples) * 1000u / (rate_hz == 0 ? 1u : rate_hz);
}
// True when some sample is not 0.0. A float is ±0.0 exactly when its bits without the sign are 0,
// and a NaN's are not, so an OR over the bits decides it; the runs have no early exit, so the
// compiler vectorises them (silence, the common case here, is scanned in full).
bool any_not_zero(std::span<const float> samples) {
  constexpr std::size_t kRun = 64;
  constexpr std::uint32_t kNoSign = 0x7fff'ffffu;
  std::size_t i = 0;
  for (; i + kRun <= samples.size(); i += kRun) {
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < kRun; ++j) bits |= std::bit_cast<std::uint32_t>(samples[i + j]);
    if ((bits & kNoSign) != 0) return true;
  }
  std::uint32_t bits = 0;
  for (; i < samples.size(); ++i) bits |= std::bit_cast<std::uint32_t>(samples[i]);
  return (bits & kNoSign) != 0;
}

}  // namespace

struct Rings {
  Rings(std::size_t samples, std::size_t marks) : samples(samples), marks(marks) {}
  boost::lockfree::spsc_queue<float> samples;
  boost::lockfree::spsc_queue<Mark> marks;
};

RtProducer::RtProducer(std::shared_ptr<Rings> rings, std::shared_ptr<health::SourceMeter> meter,
                       std::shared_ptr<const clock::Clock> clock, std::shared_ptr<ProducerStats> stats)
    : rings_(std::move(rings)), meter_(std::move(meter)), clock_(std::move(clock)), stats_(std::move(stats)) {}
RtProducer::RtProducer(RtProducer&&) noexcept = default;
RtProducer& RtProducer::operator=(RtProducer&&) noexcept = default;
RtProducer::~RtProducer() = default;

bool RtProducer::push(std::span<const float> mono, std::uint32_t rate_hz, std::uint64_t at_ms) {
  if (mono.empty()) return true;
  const std::uint64_t now = clock_->mono_ms();
  meter_->last_delivery_ms.store(now, std::memory_order_relaxed);
  if (!meter_->heard.load(std::memory_order_relaxed) && any_not_zero(mono)) {
    meter_->heard.store(true, std::memory_order_relaxed);
  }
  stats_->last_push_ms.store(now, std::memory_order_relaxed);
  // Samples go in before their mark, so the pump never sees a mark without its samples.
  if (rings_->samples.write_available() >= mono.size() && rings_->marks.write_available() >= 1) {
    rings_->samples.push(mono.data(), mono.size());
    rings_->marks.push(Mark{at_ms, rate_hz, static_cast<std::uint32_t>(mono.size())});
    return true;
  }
  stats_->dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void RtProducer::push_interleaved(std::span<float> scratch, std::span<const float> interleaved, std::size_t channels,
                                  std::uint32_t rate_hz, std::uint64_t at_ms) {
  if (scratch.empty() || channels == 0 || interleaved.size() < channels) return;
  const std::size_t frames = interleaved.size() / channels;
  const std::uint64_t rate = rate_hz == 0 ? 1 : rate_hz;
  for (std::size_t offset = 0; offset < frames; offset += scratch.size()) {
    const std::size_t n = std::min(scratch.size(), frames - offset);
    const float* in = interleaved.data() + offset * channels;
    float* out = scratch.data();
    // One loop per layout, so each is a plain strided copy or average the compiler can vectorise.
    if (channels == 2) {
      for (std::size_t i = 0; i < n; ++i) out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
    } else if (channels == 1) {
      std::copy_n(in, n, out);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i * channels];
    }
    push(scratch.first(n), rate_hz, at_ms + static_cast<std::uint64_t>(offset) * 1000u / rate);
  }
}

void SharedSink::send(pieces::PcmChunk chunk) {
  std::lock_guard lock(mu_);
  if (closed_.load()) return;
  sink_(std::move(chunk));
}

void SharedSink::close(base::timing::Timing& t) {
  closed_.store(true);
  const std::uint64_t deadline = t.now_ms() + kCloseWaitMs;
  for (;;) {
    if (mu_.try_lock()) {
      mu_.unlock();
      return;
    }
    if (t.now_ms() >= deadline) {
      base::log::warn(kPumpTarget, "capture: a chunk delivery did not finish within 2 s of closing the sink");
      return;
    }
    t.sleep_ms(1);
  }
}

Pump& Pump::operator=(Pump&& o) noexcept {
  if (this != &o) {
    shut();
    stop_ = std::move(o.stop_);
    stats_ = std::move(o.stats_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

void Pump::shut() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<Rings> make_rings(std::size_t samples, std::size_t marks) {
  return std::make_shared<Rings>(samples == 0 ? 1 : samples, marks == 0 ? 1 : marks);
}

std::optional<Block> take_block(Rings& rings) {
  Mark mark;
  while (rings.marks.pop(mark)) {
    std::vector<float> samples(mark.count);
    const std::size_t got = rings.samples.pop(samples.data(), samples.size());
    if (got == 0) continue;
    samples.resize(got);
    return Block{mark, std::move(samples)};
  }
  return std::nullopt;
}

std::optional<pieces::PcmChunk> Joiner::add(Block block) {
  std::optional<pieces::PcmChunk> done;
  if (pending_) {
    const std::uint64_t dur = duration_ms(pending_->samples.size(), pending_->rate_hz);
    const std::uint64_t expected = pending_->start_ms + dur;
    const std::uint64_t at = block.mark.at_ms;
    const std::uint64_t off = at > expected ? at - expected : expected - at;
    if (block.mark.rate_hz == pending_->rate_hz && dur <= kChunkLimitMs && off <= kJoinWithinMs) {
      pending_->samples.insert(pending_->samples.end(), block.samples.begin(), block.samples.end());
      return std::nullopt;
    }
    done = flush();
  }
  pending_ = pieces::PcmChunk{std::move(block.samples), block.mark.at_ms, block.mark.rate_hz, track_};
  return done;
}

std::optional<pieces::PcmChunk> Joiner::flush() {
  std::optional<pieces::PcmChunk> out = std::move(pending_);
  pending_.reset();
  return out;
}

namespace {

void deliver(SharedSink& sink, std::optional<pieces::PcmChunk> chunk) {
  if (!chunk) return;
  try {
    sink.send(std::move(*chunk));
  } catch (...) {
    // A failing sink loses this chunk only; the pump keeps the hand-over drained.
    base::log::error(kPumpTarget, "capture: the chunk sink failed: {}", base::current_exception_text());
  }
}

class Drainer {
 public:
  Drainer(pieces::Track track, std::shared_ptr<Rings> rings, std::shared_ptr<SharedSink> sink)
      : rings_(std::move(rings)), sink_(std::move(sink)), joiner_(track) {}

  void pass() {
    while (auto block = take_block(*rings_)) deliver(*sink_, joiner_.add(std::move(*block)));
    deliver(*sink_, joiner_.flush());  // a chunk never spans two passes
  }

 private:
  std::shared_ptr<Rings> rings_;
  std::shared_ptr<SharedSink> sink_;
  Joiner joiner_;
};

}  // namespace

std::expected<HandOver, CaptureError> pump(pieces::Track track, std::shared_ptr<SharedSink> sink,
                                           std::shared_ptr<health::SourceMeter> meter,
                                           std::shared_ptr<const clock::Clock> clock, std::size_t ring_samples) {
  auto rings = make_rings(ring_samples, kMarkCapacity);
  auto stats = std::make_shared<ProducerStats>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  try {
    auto drainer = std::make_shared<Drainer>(track, rings, std::move(sink));
    thread = base::spawn_named(track == pieces::Track::Mic ? "movrel-pump-mic" : "movrel-pump-call",
                               [drainer, stop] {
                                 for (;;) {
                                   const bool last = stop->load();
                                   drainer->pass();
                                   if (last) return;
                                   std::this_thread::sleep_for(kPassInterval);
                                 }
                               });
  } catch (const std::system_error& e) {
    return std::unexpected(CaptureError::start_failed(
        fmt::format("no thread for the audio hand-over: {}", e.code().message())));
  }
  return HandOver{RtProducer(std::move(rings), std::move(meter), std::move(clock), stats),
                  Pump(std::move(stop), std::move(stats), std::move(thread))};
}

}  // namespace movrel_desktop_lib::capture::pump
