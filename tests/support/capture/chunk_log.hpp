#pragma once
// A chunk sink for tests that keeps every chunk it is given (from any thread) and judges the
// timeline they form: where a chunk starts after a gap, and where it overlaps the one before
// (a span delivered twice).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "capture/source.hpp"
#include "pieces/types.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::testing {

class ChunkLog {
 public:
  struct Span {
    std::uint64_t from_ms = 0;  // where the earlier chunk ended
    std::uint64_t to_ms = 0;    // where the next one starts
    bool operator==(const Span&) const = default;
  };

  // A sink that feeds this log; the log must outlive every pump that may call it.
  capture::ChunkSink sink() {
    return [this](pieces::PcmChunk c) {
      std::lock_guard lock(mu_);
      chunks_.push_back(std::move(c));
    };
  }

  std::vector<pieces::PcmChunk> chunks() const {
    std::lock_guard lock(mu_);
    return chunks_;
  }
  std::size_t samples() const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& c : chunks_) n += c.samples.size();
    return n;
  }
  std::vector<float> all_samples() const {
    std::lock_guard lock(mu_);
    std::vector<float> out;
    for (const auto& c : chunks_) out.insert(out.end(), c.samples.begin(), c.samples.end());
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    chunks_.clear();
  }

  static std::uint64_t end_ms(const pieces::PcmChunk& c) {
    return c.start_ms + c.samples.size() * 1000 / (c.rate_hz == 0 ? 1 : c.rate_hz);
  }
  // Chunks that start more than `tolerance_ms` after the previous one ended.
  std::vector<Span> gaps(std::uint64_t tolerance_ms = 2) const {
    std::vector<Span> out;
    const auto cs = chunks();
    for (std::size_t i = 1; i < cs.size(); ++i) {
      const std::uint64_t end = end_ms(cs[i - 1]);
      if (cs[i].start_ms > end + tolerance_ms) out.push_back({end, cs[i].start_ms});
    }
    return out;
  }
  // Chunks that start more than `tolerance_ms` before the previous one ended.
  std::vector<Span> overlaps(std::uint64_t tolerance_ms = 2) const {
    std::vector<Span> out;
    const auto cs = chunks();
    for (std::size_t i = 1; i < cs.size(); ++i) {
      const std::uint64_t end = end_ms(cs[i - 1]);
      if (cs[i].start_ms + tolerance_ms < end) out.push_back({end, cs[i].start_ms});
    }
    return out;
  }

  static bool eventually(const std::function<bool()>& pred,
                         std::chrono::milliseconds within = std::chrono::milliseconds(20'000)) {
    return testing::eventually(pred, within);
  }
  bool wait_samples(std::size_t n, std::chrono::milliseconds within = std::chrono::milliseconds(20'000)) const {
    return eventually([&] { return samples() >= n; }, within);
  }

 private:
  mutable std::mutex mu_;
  std::vector<pieces::PcmChunk> chunks_;
};

}  // namespace movrel_desktop_lib::testing
