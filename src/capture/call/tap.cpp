#include "capture/call/tap.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/uuid.hpp"

namespace movrel_desktop_lib::capture::mac::tap {

namespace key = ca::aggregate_key;

void RawTap::teardown(ca::AudioHardware& hw) {
  const auto note = [](const char* call, ca::Status st) {
    if (st != 0) base::log::debug(kLogTarget, "call audio teardown: {} answered {}", call, ca::status_text(st));
  };
  bool proc_alive = false;
  if (io_proc_id && aggregate) {
    if (started) note("AudioDeviceStop", hw.device_stop(*aggregate, *io_proc_id));
    const ca::Status st = hw.destroy_io_proc_id(*aggregate, *io_proc_id);
    note("AudioDeviceDestroyIOProcID", st);
    proc_alive = st != 0 && st != ca::status::kBadObject;  // a bad object is already gone
  }
  started = false;
  io_proc_id.reset();
  if (aggregate) note("AudioHardwareDestroyAggregateDevice", hw.destroy_aggregate_device(*aggregate));
  aggregate.reset();
  if (tap) note("AudioHardwareDestroyProcessTap", hw.destroy_process_tap(*tap));
  tap.reset();
  // An IO proc that refused to go may still call with this context: it is kept rather than freed under it.
  if (proc_alive) {
    static_cast<void>(ctx.release());
  } else {
    ctx.reset();
  }
}

ca::TapDescription tap_description(const process_tree::TapPlan& plan, const std::string& uuid, std::int32_t mute) {
  ca::TapDescription d;
  d.kind = plan.exclude ? ca::TapDescription::Kind::MonoGlobalExcluding : ca::TapDescription::Kind::MonoMixdownOf;
  d.processes = plan.processes;
  d.uuid = uuid;
  d.name = kTapName;
  d.is_private = true;
  d.mute_behavior = mute;
  return d;
}

std::optional<std::string> default_output_uid(ca::AudioHardware& hw) {
  const auto dev = hw.default_output_device();
  if (!dev || *dev == ca::kNoObject) return std::nullopt;
  auto uid = hw.device_uid(*dev);
  if (!uid) return std::nullopt;
  return std::move(*uid);
}

nlohmann::json aggregate_description(const std::string& uid, const std::optional<std::string>& output_uid,
                                     const std::string& tap_uid) {
  nlohmann::json d = nlohmann::json::object();
  d[key::kIsPrivate] = true;
  d[key::kTapAutoStart] = true;
  d[key::kName] = kAggregateName;
  d[key::kUid] = uid;
  if (output_uid) {
    d[key::kMainSubDevice] = *output_uid;
    d[key::kSubDeviceList] = nlohmann::json::array({{{key::kSubDeviceUid, *output_uid}}});
  }
  d[key::kTapList] = nlohmann::json::array({{{key::kSubTapUid, tap_uid}, {key::kSubTapDriftCompensation, true}}});
  return d;
}

namespace {

__extension__ using U128 = unsigned __int128;

std::uint64_t ticks_to_ns(std::uint64_t ticks, ca::Timebase tb) {
  return static_cast<std::uint64_t>(static_cast<U128>(ticks) * tb.numer / (tb.denom == 0 ? 1 : tb.denom));
}

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

ca::Status io_proc(ca::ObjectId, const ca::TimeStamp&, const ca::AudioBufferList& input,
                   const ca::TimeStamp& input_time, void* client) {
  if (client == nullptr || input.count == 0 || input.buffers == nullptr) return 0;
  const ca::AudioBuffer& buf = input.buffers[0];
  if (buf.byte_size == 0 || buf.data == nullptr || reinterpret_cast<std::uintptr_t>(buf.data) % 4 != 0) return 0;
  auto& ctx = *static_cast<TapCtx*>(client);
  const std::uint32_t channels = buf.channels == 0 ? 1 : buf.channels;
  if (ctx.first_callback->load(std::memory_order_relaxed) == 0) {
    ctx.first_callback->store((static_cast<std::uint64_t>(input.count) << 32) + channels);
  }
  const std::size_t samples = buf.byte_size / 4;
  if (channels > samples) return 0;
  const std::size_t frames = samples / channels;
  std::uint32_t rate = ctx.rate->load();
  std::uint64_t at_ms = 0;
  if (input_time.host_time_valid) {
    const double secs = static_cast<double>(ticks_to_ns(input_time.host_time, ctx.timebase)) / 1e9;
    if (const auto changed = ctx.tracker.observe(frames, rate, secs)) {
      rate = *changed;
      ctx.rate->store(rate);
    }
    const std::uint64_t cont = ctx.hw->continuous_time();
    const std::uint64_t abs = ctx.hw->absolute_time();
    at_ms = ticks_to_ns(sat_sub(cont, sat_sub(abs, input_time.host_time)), ctx.timebase) / 1'000'000;
  } else {
    at_ms = sat_sub(ctx.clock->mono_ms(), frames * 1000 / (rate == 0 ? 1 : rate));
  }
  ctx.producer.push_interleaved(ctx.scratch, std::span<const float>(static_cast<const float*>(buf.data), samples),
                                channels, rate, at_ms);
  return 0;
}

std::expected<std::unique_ptr<TapSession>, CaptureError> TapSession::start(
    std::shared_ptr<ca::AudioHardware> hw, process_tree::TapPlan plan, std::int32_t mute_behavior,
    std::shared_ptr<pump::SharedSink> sink, std::shared_ptr<health::SourceMeter> meter,
    std::shared_ptr<const clock::Clock> clock) {
  std::unique_ptr<TapSession> s(new TapSession());
  s->hw_ = hw;
  s->mute_behavior_ = mute_behavior;
  s->rate_ = std::make_shared<std::atomic<std::uint32_t>>(rate::kFallbackRate);
  s->first_callback_ = std::make_shared<std::atomic<std::uint64_t>>(0);

  auto hand_over = pump::pump(pieces::Track::Call, std::move(sink), meter, clock, pump::kRingSamples);
  if (!hand_over) return std::unexpected(std::move(hand_over.error()));
  s->stats_ = hand_over->producer.stats();
  s->pump_ = std::move(hand_over->pump);

  auto ctx = std::unique_ptr<TapCtx>(new TapCtx{{}, std::vector<float>(kScratchSamples, 0.0f),
                                                std::move(hand_over->producer), s->rate_, clock, s->first_callback_,
                                                hw.get(), ca::Timebase{}});
  if (const auto tb = hw->timebase(); tb && tb->denom != 0) ctx->timebase = *tb;
  s->raw_.ctx = std::move(ctx);

  s->uuid_ = base::uuid_v4();
  const auto failed = [&](const char* step, ca::Status st) {
    s->close();
    return std::unexpected(CaptureError::start_failed(fmt::format("{}: {}", step, ca::status_text(st))));
  };

  const auto tap = hw->create_process_tap(tap_description(plan, s->uuid_, mute_behavior));
  if (!tap) return failed("creating the process tap", tap.error());
  s->raw_.tap = *tap;
  const auto tap_uid = hw->tap_uid(*tap);
  if (!tap_uid) return failed("reading the tap id", tap_uid.error());
  s->output_uid_ = default_output_uid(*hw);

  const auto aggregate = hw->create_aggregate_device(aggregate_description(base::uuid_v4(), s->output_uid_, *tap_uid));
  if (!aggregate) return failed("creating the aggregate device", aggregate.error());
  s->raw_.aggregate = *aggregate;

  const auto nominal = hw->nominal_sample_rate(*aggregate);
  const auto physical = hw->output_physical_format(*aggregate);
  const auto choice = rate::choose_rate(nominal ? rate::rounded_reading(*nominal) : 0,
                                        physical ? rate::rounded_reading(physical->sample_rate) : 0);
  s->rate_->store(choice.rate);
  base::log::info(kLogTarget, "call audio tap: {} process(es){}, rate {} Hz ({})", plan.processes.size(),
                  plan.exclude ? " excluded" : "", choice.rate, rate::debug_text(choice.source));
  s->plan_ = std::move(plan);

  const auto proc = hw->create_io_proc_id(*aggregate, &io_proc, s->raw_.ctx.get());
  if (!proc) return failed("creating the IO proc", proc.error());
  s->raw_.io_proc_id = *proc;
  if (const ca::Status st = hw->device_start(*aggregate, *proc); st != 0) {
    s->close();
    return std::unexpected(CaptureError::start_failed(fmt::format("starting the aggregate device: status {}", st)));
  }
  s->raw_.started = true;
  return s;
}

void TapSession::close() {
  if (closed_) return;
  closed_ = true;
  if (hw_) raw_.teardown(*hw_);
  pump_ = pump::Pump();
}

void TapSession::forget_objects() {
  raw_.tap.reset();
  raw_.aggregate.reset();
  raw_.io_proc_id.reset();
  raw_.started = false;
}

std::expected<void, CaptureError> TapSession::retarget(process_tree::TapPlan plan) {
  if (!raw_.tap) return std::unexpected(CaptureError::start_failed("the tap is gone"));
  const ca::Status st = hw_->set_tap_description(*raw_.tap, tap_description(plan, uuid_, mute_behavior_));
  if (st != 0) {
    return std::unexpected(CaptureError::start_failed(fmt::format("re-targeting the tap: {}", ca::status_text(st))));
  }
  plan_ = std::move(plan);
  return {};
}

}  // namespace movrel_desktop_lib::capture::mac::tap
