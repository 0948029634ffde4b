#pragma once
// One live call tap: a process tap placed in a private aggregate device whose IO proc turns the
// tapped audio into mono blocks with capture times on the monotonic clock and pushes them into the
// call track's hand-over.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::mac::tap); the folder says which source the file belongs to.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/error.hpp"
#include "capture/health.hpp"
#include "capture/call/process_tree.hpp"
#include "capture/call/rate.hpp"
#include "capture/pump.hpp"
#include "clock/clock.hpp"
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::capture::mac::tap {

namespace ca = platform::coreaudio;
inline constexpr std::string_view kLogTarget = "movrel_desktop_lib::capture::mac::tap";
inline constexpr std::size_t kScratchSamples = 16'384;
inline constexpr const char* kTapName = "Movrel call audio tap";
inline constexpr const char* kAggregateName = "Movrel call audio";

// The IO proc's context; freed only after the IO proc is gone.
struct TapCtx {
  rate::DeliveredRateTracker tracker;
  std::vector<float> scratch;
  pump::RtProducer producer;
  std::shared_ptr<std::atomic<std::uint32_t>> rate;
  std::shared_ptr<const clock::Clock> clock;
  std::shared_ptr<std::atomic<std::uint64_t>> first_callback;
  ca::AudioHardware* hw = nullptr;  // owned by the session
  ca::Timebase timebase;
};

struct RawTap {
  std::optional<ca::ObjectId> tap;
  std::optional<ca::ObjectId> aggregate;
  std::optional<ca::IoProcId> io_proc_id;
  std::unique_ptr<TapCtx> ctx;
  bool started = false;

  // Stops and destroys what exists, in order; refusals are logged at debug level.
  void teardown(ca::AudioHardware& hw);
};

ca::TapDescription tap_description(const process_tree::TapPlan& plan, const std::string& uuid, std::int32_t mute);
std::optional<std::string> default_output_uid(ca::AudioHardware& hw);
// 7 keys with a default output device, 5 without.
nlohmann::json aggregate_description(const std::string& uid, const std::optional<std::string>& output_uid,
                                     const std::string& tap_uid);

ca::Status io_proc(ca::ObjectId device, const ca::TimeStamp& now, const ca::AudioBufferList& input,
                   const ca::TimeStamp& input_time, void* client);

class TapSession {
 public:
  static std::expected<std::unique_ptr<TapSession>, CaptureError> start(
      std::shared_ptr<ca::AudioHardware> hw, process_tree::TapPlan plan, std::int32_t mute_behavior,
      std::shared_ptr<pump::SharedSink> sink, std::shared_ptr<health::SourceMeter> meter,
      std::shared_ptr<const clock::Clock> clock);

  ~TapSession() { close(); }
  TapSession(const TapSession&) = delete;
  TapSession& operator=(const TapSession&) = delete;

  // The Core Audio objects first, then the pump (so the last callbacks' blocks are delivered).
  void close();
  // After the audio service restarted: its objects died with it and must not be destroyed again.
  void forget_objects();
  // Re-describes the tap with the same identity; replaces the plan on success.
  std::expected<void, CaptureError> retarget(process_tree::TapPlan plan);

  const process_tree::TapPlan& plan() const { return plan_; }
  const std::optional<std::string>& output_uid() const { return output_uid_; }
  const RawTap& raw() const { return raw_; }
  std::uint32_t rate() const { return rate_->load(); }
  void set_rate(std::uint32_t r) { rate_->store(r); }
  const std::shared_ptr<pump::ProducerStats>& stats() const { return stats_; }
  std::uint64_t first_callback() const { return first_callback_->load(); }
  bool first_seen = false;

 private:
  TapSession() = default;

  std::shared_ptr<ca::AudioHardware> hw_;
  std::int32_t mute_behavior_ = 0;
  process_tree::TapPlan plan_;
  std::optional<std::string> output_uid_;
  RawTap raw_;
  pump::Pump pump_;
  std::string uuid_;
  std::shared_ptr<std::atomic<std::uint32_t>> rate_;
  std::shared_ptr<pump::ProducerStats> stats_;
  std::shared_ptr<std::atomic<std::uint64_t>> first_callback_;
  bool closed_ = false;
};

}  // namespace movrel_desktop_lib::capture::mac::tap
