#pragma once
// Capture sources that pass everything on to a real one and count the samples it handed over, so a
// test that steps the simulated audio world can wait until each block reached the code under test.
// The count is shared: it stays readable after the source was handed away or dropped.
//
//   auto samples = std::make_shared<std::atomic<std::size_t>>(0);
//   auto call = std::make_unique<testing::CountingCall>(std::move(real_call), samples);
//   world->run_io(1);
//   ASSERT_TRUE(eventually([&] { return *samples >= 480; }));
#include <atomic>
#include <memory>

#include "capture/source.hpp"

namespace movrel_desktop_lib::testing {

using SampleCount = std::shared_ptr<std::atomic<std::size_t>>;

inline capture::ChunkSink counted(capture::ChunkSink sink, SampleCount count) {
  return [sink = std::move(sink), count = std::move(count)](pieces::PcmChunk chunk) mutable {
    const auto n = chunk.samples.size();
    sink(std::move(chunk));
    *count += n;  // after the sink, so a waiter finds the chunk already taken
  };
}

class CountingMic final : public capture::MicSource {
 public:
  CountingMic(std::unique_ptr<capture::MicSource> inner, SampleCount count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  std::expected<void, capture::CaptureError> start(std::optional<std::string> id, capture::ChunkSink sink) override {
    return inner_->start(std::move(id), counted(std::move(sink), count_));
  }
  void stop() override { inner_->stop(); }
  capture::SourceHealth health() const override { return inner_->health(); }
  bool fell_back() const override { return inner_->fell_back(); }
  std::optional<std::string> input_name() const override { return inner_->input_name(); }

 private:
  std::unique_ptr<capture::MicSource> inner_;
  SampleCount count_;
};

class CountingCall final : public capture::CallSource {
 public:
  CountingCall(std::unique_ptr<capture::CallSource> inner, SampleCount count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  std::expected<void, capture::CaptureError> start(const capture::CallTarget& target, capture::ChunkSink sink) override {
    return inner_->start(target, counted(std::move(sink), count_));
  }
  void stop() override { inner_->stop(); }
  capture::SourceHealth health() const override { return inner_->health(); }

 private:
  std::unique_ptr<capture::CallSource> inner_;
  SampleCount count_;
};

}  // namespace movrel_desktop_lib::testing
