#include "capture/mic/stream.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::capture::stream_mic {

using ca::stream::SampleFormat;

void LiveMic::close() {
  session.stop.reset();
  if (session.thread.joinable()) session.thread.join();
  failed.reset();
  id.reset();
  name.clear();
  rate_watch.reset();
  pump = pump::Pump();
  deliver.reset();
}

std::optional<std::string> device_id(const ca::stream::Device& device) {
  const auto id = device.id();
  if (!id) return std::nullopt;
  return id->text();
}

std::string device_name(const ca::stream::Device& device) {
  auto n = device.name();
  return n ? std::move(*n) : std::string("Unknown microphone");
}

bool supported(SampleFormat f) {
  return f == SampleFormat::I8 || f == SampleFormat::I16 || f == SampleFormat::I32 || f == SampleFormat::F32;
}

namespace {

template <class S>
float to_float(S v) {
  if constexpr (std::is_same_v<S, std::int8_t>) return static_cast<float>(v) * 0.0078125f;
  if constexpr (std::is_same_v<S, std::int16_t>) return static_cast<float>(v) * 0.000030517578125f;
  if constexpr (std::is_same_v<S, std::int32_t>) return static_cast<float>(static_cast<double>(v) / 2147483648.0);
  return static_cast<float>(v);
}

template <class S>
void push_converted(pump::RtProducer& producer, std::span<float> scratch, std::span<const S> in, std::size_t channels,
                    std::uint32_t rate, std::uint64_t at_ms) {
  const std::size_t frames = in.size() / channels;
  const std::uint64_t r = rate == 0 ? 1 : rate;
  for (std::size_t offset = 0; offset < frames; offset += scratch.size()) {
    const std::size_t n = std::min(scratch.size(), frames - offset);
    for (std::size_t f = 0; f < n; ++f) {
      const S* frame = in.data() + (offset + f) * channels;
      scratch[f] = channels == 2 ? (to_float(frame[0]) + to_float(frame[1])) * 0.5f : to_float(frame[0]);
    }
    producer.push(scratch.first(n), rate, at_ms + offset * 1000 / r);
  }
}

}  // namespace

void deliver_buffer(pump::RtProducer& producer, std::span<float> scratch, const ca::stream::InputData& data,
                    std::uint16_t channels, std::uint32_t rate, std::uint64_t now_ms) {
  const std::size_t ch = channels == 0 ? 1 : channels;
  const std::size_t frames = data.samples / ch;
  const std::uint64_t duration = frames * 1000 / (rate == 0 ? 1 : rate);
  const std::uint64_t at_ms = now_ms > duration ? now_ms - duration : 0;
  if (channels == 0 || scratch.empty() || data.samples < ch) return;
  switch (data.format) {
    case SampleFormat::I8: push_converted(producer, scratch, data.as<std::int8_t>(), ch, rate, at_ms); break;
    case SampleFormat::I16: push_converted(producer, scratch, data.as<std::int16_t>(), ch, rate, at_ms); break;
    case SampleFormat::I32: push_converted(producer, scratch, data.as<std::int32_t>(), ch, rate, at_ms); break;
    case SampleFormat::F32: producer.push_interleaved(scratch, data.as<float>(), ch, rate, at_ms); break;
    default: break;
  }
}

namespace {

using Ready = std::expected<void, std::string>;

struct StreamJob {
  std::shared_ptr<ca::stream::Device> device;
  ca::stream::SupportedConfig config;
  pump::RtProducer producer;
  std::shared_ptr<const clock::Clock> clock;
  std::shared_ptr<std::atomic<bool>> failed;
  base::Sender<Ready> ready;
  base::Receiver<Stop> stop;
  std::vector<float> scratch;
};

void stream_thread(std::shared_ptr<StreamJob> job) {
  if (!supported(job->config.format)) {
    (void)job->ready.try_send(Ready(std::unexpected(
        fmt::format("unsupported microphone sample format {}", ca::stream::format_name(job->config.format)))));
    return;
  }
  job->scratch.assign(kScratchSamples, 0.0f);
  StreamJob* j = job.get();
  const auto channels = job->config.channels;
  const auto rate = job->config.sample_rate;
  auto built = job->device->build_input_stream(
      ca::stream::StreamConfig{channels, rate, std::nullopt}, job->config.format,
      [j, channels, rate](const ca::stream::InputData& data) {
        deliver_buffer(j->producer, j->scratch, data, channels, rate, j->clock->mono_ms());
      },
      [failed = job->failed](const ca::stream::StreamError& e) {
        base::log::warn(kLogTarget, "microphone stream error: {}", e.text);
        failed->store(true);
      });
  if (!built) {
    (void)job->ready.try_send(Ready(std::unexpected(fmt::format("opening the microphone: {}", built.error().text))));
    return;
  }
  std::unique_ptr<ca::stream::InputStream> stream = std::move(*built);
  if (auto played = stream->play(); !played) {
    (void)job->ready.try_send(Ready(std::unexpected(fmt::format("starting the microphone: {}", played.error().text))));
    return;
  }
  (void)job->ready.try_send(Ready());
  (void)job->stop.recv();  // until the stop sender is dropped
  stream.reset();
}

}  // namespace

std::expected<std::unique_ptr<LiveMic>, CaptureError> open_mic(const MicEnv& env, std::optional<std::string> id,
                                                               bool fell_back, std::shared_ptr<pump::SharedSink> sink,
                                                               bool deliver, std::shared_ptr<health::SourceMeter> meter,
                                                               std::shared_ptr<const clock::Clock> clock,
                                                               base::timing::Timing& t) {
  auto delivering = std::make_shared<std::atomic<bool>>(deliver);
  auto forward = std::make_shared<pump::SharedSink>([sink, delivering](pieces::PcmChunk chunk) {
    if (delivering->load()) sink->send(std::move(chunk));
  });

  std::shared_ptr<ca::stream::Device> device;
  if (id) {
    const auto parsed = ca::stream::DeviceId::parse(*id);
    if (!parsed) return std::unexpected(CaptureError::microphone_missing(*id));
    device = env.host->find_device(*parsed);
    if (!device || env.platform->is_hidden(device_name(*device))) {
      return std::unexpected(CaptureError::microphone_missing(*id));
    }
  } else {
    device = env.host->default_input();
    if (!device || env.platform->is_hidden(device_name(*device))) return std::unexpected(CaptureError::no_microphone());
  }
  auto dev_id = device_id(*device);
  auto name = device_name(*device);
  const auto config = device->default_input_config();
  if (!config) return std::unexpected(CaptureError::start_failed(fmt::format("microphone format: {}", config.error().text)));
  base::log::info(kLogTarget, "microphone: {} at {} Hz, {} channel(s)", name, config->sample_rate, config->channels);

  auto hand_over = pump::pump(pieces::Track::Mic, forward, std::move(meter), clock, pump::kRingSamples);
  if (!hand_over) return std::unexpected(std::move(hand_over.error()));

  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto [stop_tx, stop_rx] = base::Channel<Stop>::unbounded();
  auto [ready_tx, ready_rx] = base::Channel<Ready>::bounded(1);
  auto watch = env.platform->rate_watch(dev_id, config->sample_rate);

  auto job = std::make_shared<StreamJob>(StreamJob{device, *config, std::move(hand_over->producer), clock, failed,
                                                   std::move(ready_tx), std::move(stop_rx), {}});
  std::jthread thread;
  try {
    thread = base::spawn_named("movrel-mic", [job] { stream_thread(job); });
  } catch (const std::system_error& e) {
    return std::unexpected(CaptureError::start_failed(fmt::format("no thread for the microphone: {}", e.code().message())));
  }
  job.reset();

  auto got = ready_rx.recv_for(std::chrono::milliseconds(kReadyWithinMs), t);
  if (got) {
    if (!*got) {
      thread.join();
      return std::unexpected(CaptureError::start_failed(got->error()));
    }
    auto live = std::make_unique<LiveMic>();
    live->session = MicSession{std::move(stop_tx), std::move(thread)};
    live->name = std::move(name);
    live->id = std::move(dev_id);
    live->failed = std::move(failed);
    live->pump = std::move(hand_over->pump);
    live->rate_watch = std::move(watch);
    live->fell_back = fell_back;
    live->deliver = std::move(delivering);
    return live;
  }
  thread.detach();  // it ends once it notices its stop sender is gone, on return
  return std::unexpected(CaptureError::no_answer("opening the microphone"));
}

}  // namespace movrel_desktop_lib::capture::stream_mic
