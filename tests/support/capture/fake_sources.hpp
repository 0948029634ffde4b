#pragma once
// Scriptable stand-ins for the two capture sources, for tests of what drives them (the recording
// controller, the permission test, the settings). Each records its calls, keeps the sink it was
// given so the test can deliver chunks through it, and answers start, health, fall-back and input
// name as told.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/source.hpp"

namespace movrel_desktop_lib::testing {

namespace detail {
class FakeSourceBase {
 public:
  // The next starts fail with this error (until cleared with nullopt).
  void fail_start(std::optional<capture::CaptureError> e) {
    std::lock_guard lock(mu_);
    start_error_ = std::move(e);
  }
  void set_health(capture::SourceHealth h) {
    std::lock_guard lock(mu_);
    health_ = h;
  }
  // Hands a chunk to the running sink; false when there is none (never started, stopped).
  bool deliver(pieces::PcmChunk chunk) {
    std::lock_guard lock(mu_);
    if (!sink_) return false;
    sink_(std::move(chunk));
    return true;
  }
  bool running() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  int starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }
  int stops() const {
    std::lock_guard lock(mu_);
    return stops_;
  }

 protected:
  std::expected<void, capture::CaptureError> do_start(capture::ChunkSink sink) {
    std::lock_guard lock(mu_);
    ++starts_;
    if (running_) return std::unexpected(capture::CaptureError::start_failed("already running"));
    if (start_error_) {
      health_.gave_up = true;
      return std::unexpected(*start_error_);
    }
    sink_ = std::move(sink);
    running_ = true;
    health_ = {};
    return {};
  }
  void do_stop() {
    std::lock_guard lock(mu_);
    ++stops_;
    running_ = false;
    sink_ = nullptr;
  }
  capture::SourceHealth do_health() const {
    std::lock_guard lock(mu_);
    return health_;
  }

  mutable std::mutex mu_;
  bool running_ = false;  // under mu_

 private:
  std::optional<capture::CaptureError> start_error_;
  capture::SourceHealth health_;
  capture::ChunkSink sink_;
  int starts_ = 0;
  int stops_ = 0;
};
}  // namespace detail

class FakeCallSource final : public capture::CallSource, public detail::FakeSourceBase {
 public:
  std::expected<void, capture::CaptureError> start(const capture::CallTarget& target, capture::ChunkSink sink) override {
    {
      std::lock_guard lock(mu_);
      targets_.push_back(target);
    }
    return do_start(std::move(sink));
  }
  void stop() override { do_stop(); }
  capture::SourceHealth health() const override { return do_health(); }

  std::vector<capture::CallTarget> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  std::vector<capture::CallTarget> targets_;
};

class FakeMicSource final : public capture::MicSource, public detail::FakeSourceBase {
 public:
  std::expected<void, capture::CaptureError> start(std::optional<std::string> device_id,
                                                   capture::ChunkSink sink) override {
    {
      std::lock_guard lock(mu_);
      device_ids_.push_back(device_id);
    }
    return do_start(std::move(sink));
  }
  void stop() override { do_stop(); }
  capture::SourceHealth health() const override { return do_health(); }
  bool fell_back() const override {
    std::lock_guard lock(mu_);
    return running_ && fell_back_;
  }
  std::optional<std::string> input_name() const override {
    std::lock_guard lock(mu_);
    return running_ ? input_name_ : std::nullopt;
  }

  void set_fell_back(bool v) {
    std::lock_guard lock(mu_);
    fell_back_ = v;
  }
  void set_input_name(std::optional<std::string> n) {
    std::lock_guard lock(mu_);
    input_name_ = std::move(n);
  }
  std::vector<std::optional<std::string>> device_ids() const {
    std::lock_guard lock(mu_);
    return device_ids_;
  }

 private:
  std::vector<std::optional<std::string>> device_ids_;
  std::optional<std::string> input_name_ = "Fake Microphone";
  bool fell_back_ = false;
};

}  // namespace movrel_desktop_lib::testing
