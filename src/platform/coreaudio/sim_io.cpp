#include "platform/coreaudio/sim_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace movrel_desktop_lib::platform::coreaudio {

using namespace sim_detail;

namespace {

float clamp_unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

// Writes float samples in the stream's format (integers scaled by 2^(bits-1), rounded, clamped).
void encode(const std::vector<float>& in, stream::SampleFormat f, std::vector<std::byte>& out) {
  using stream::SampleFormat;
  out.assign(in.size() * stream::sample_bytes(f), std::byte{0});
  auto put = [&]<class T>(std::size_t i, T v) { std::memcpy(out.data() + i * sizeof(T), &v, sizeof(T)); };
  auto scaled = [](float v, double scale, double lo, double hi) {
    return std::clamp(std::round(static_cast<double>(clamp_unit(v)) * scale), lo, hi);
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float v = in[i];
    switch (f) {
      case SampleFormat::I8: put(i, static_cast<std::int8_t>(scaled(v, 128, -128, 127))); break;
      case SampleFormat::I16: put(i, static_cast<std::int16_t>(scaled(v, 32'768, -32'768, 32'767))); break;
      case SampleFormat::I24:
      case SampleFormat::I32:
        put(i, static_cast<std::int32_t>(scaled(v, 2'147'483'648.0, -2'147'483'648.0, 2'147'483'647.0)));
        break;
      case SampleFormat::I64: put(i, static_cast<std::int64_t>(scaled(v, 9.2e18, -9.2e18, 9.2e18))); break;
      case SampleFormat::U8: put(i, static_cast<std::uint8_t>(scaled(v, 128, -128, 127) + 128)); break;
      case SampleFormat::U16: put(i, static_cast<std::uint16_t>(scaled(v, 32'768, -32'768, 32'767) + 32'768)); break;
      case SampleFormat::F32: put(i, v); break;
      case SampleFormat::F64: put(i, static_cast<double>(v)); break;
      default: break;  // other formats are delivered as zero bytes
    }
  }
}

}  // namespace

// ---- the IO runners ----

void SimWorld::run_io(std::uint32_t blocks) {
  // Requests under the world's lock, waits outside it (the IO threads take it for every block).
  std::vector<std::pair<std::shared_ptr<IoProgress>, std::uint64_t>> waits;
  {
    std::lock_guard lock(s_->mu);
    for (auto& [id, a] : s_->aggregates) {
      for (auto& [pid, p] : a.procs) {
        if (p.runner) waits.emplace_back(p.runner->progress(), p.runner->progress()->request(blocks));
      }
    }
    for (auto& [id, st] : s_->streams) {
      if (st.runner) waits.emplace_back(st.runner->progress(), st.runner->progress()->request(blocks));
    }
  }
  // A runner stopped meanwhile (a torn-down tap or stream) ends its wait.
  for (auto& [progress, target] : waits) progress->wait_delivered(target);
}

std::size_t SimWorld::running_io() const {
  std::lock_guard lock(s_->mu);
  std::size_t n = 0;
  for (const auto& [id, a] : s_->aggregates) {
    for (const auto& [pid, p] : a.procs) n += p.runner ? 1 : 0;
  }
  for (const auto& [id, st] : s_->streams) n += st.runner ? 1 : 0;
  return n;
}

void SimWorld::settle() {
  std::unique_lock lock(s_->note_mu);
  s_->idle_cv.wait(lock, [&] { return s_->notes.empty() && !s_->note_busy; });
}

namespace sim_detail {

// One block of a tap: the mix of every process the tap records that plays, or silence.
void tap_tick(State& s, ObjectId device, IoProcId id) {
  IoProc proc = nullptr;
  void* client = nullptr;
  AggregateScript script;
  std::vector<Signal> playing;
  std::uint64_t first = 0;
  std::uint32_t rate = 48'000;
  {
    std::lock_guard lock(s.mu);
    auto it = s.aggregates.find(device);
    if (it == s.aggregates.end() || it->second.silent) return;
    auto p = it->second.procs.find(id);
    if (p == it->second.procs.end() || !p->second.runner) return;
    proc = p->second.proc;
    client = p->second.client;
    script = it->second.script;
    first = p->second.frames;
    p->second.frames += script.frames_per_block;
    bool readable = false;
    const double nominal = aggregate_nominal(s, it->second, readable);
    if (readable && nominal > 0) rate = static_cast<std::uint32_t>(nominal);
    if (!s.tap_denied) {
      for (const auto& uid : it->second.tap_uids) {
        for (const auto& [tid, t] : s.taps) {
          if (t.uid != uid) continue;
          const auto& listed = t.description.processes;
          const bool excluding = t.description.kind == TapDescription::Kind::MonoGlobalExcluding;
          for (const auto& pr : s.processes) {
            if (pr.object == kNoObject || !pr.setup.running_output) continue;
            const bool in_list = std::ranges::find(listed, pr.object) != listed.end();
            if (in_list != excluding) playing.push_back(pr.setup.signal);
          }
        }
      }
    }
  }
  const std::size_t n = static_cast<std::size_t>(script.frames_per_block) * script.channels;
  std::vector<float> mix(n, 0.0f);
  std::vector<float> one(n, 0.0f);
  for (const auto& sig : playing) {
    sig.fill(one.data(), script.frames_per_block, script.channels, first, rate);
    for (std::size_t i = 0; i < n; ++i) mix[i] += one[i];
  }
  std::vector<std::vector<float>> extra(script.buffers > 1 ? script.buffers - 1 : 0, std::vector<float>(n, 0.0f));
  std::vector<AudioBuffer> buffers;
  buffers.push_back(AudioBuffer{script.channels, static_cast<std::uint32_t>(n * sizeof(float)), mix.data()});
  for (auto& e : extra) buffers.push_back(AudioBuffer{script.channels, static_cast<std::uint32_t>(n * sizeof(float)), e.data()});
  const AudioBufferList list{static_cast<std::uint32_t>(buffers.size()), buffers.data()};

  const std::uint64_t mono_ns = s.clock->mono_ms() * 1'000'000ull;
  std::uint64_t slept_ns;
  Timebase tb;
  {
    std::lock_guard lock(s.mu);
    slept_ns = s.slept_ms * 1'000'000ull;
    tb = s.tb;
  }
  const std::uint64_t block_ns = static_cast<std::uint64_t>(script.frames_per_block) * 1'000'000'000ull / rate;
  const std::uint64_t abs_ns = mono_ns > slept_ns ? mono_ns - slept_ns : 0;
  const std::uint64_t at_ns = abs_ns > block_ns ? abs_ns - block_ns : 0;
  const auto ticks = [&](std::uint64_t ns) { return ns_to_ticks(ns, tb); };
  const TimeStamp now{true, ticks(abs_ns), 0};
  const TimeStamp input_time{script.host_time_valid, ticks(at_ns), static_cast<double>(first)};
  proc(device, now, list, input_time, client);
}

// One buffer of a microphone stream in its format.
void stream_tick(State& s, std::uint64_t id) {
  stream::DataCallback data;
  Signal signal;
  stream::StreamConfig config;
  stream::SampleFormat format;
  std::uint64_t first = 0;
  std::uint32_t frames = 512;
  {
    std::lock_guard lock(s.mu);
    auto it = s.streams.find(id);
    if (it == s.streams.end() || it->second.failed) return;
    const auto* d = s.device_by_uid(it->second.uid);
    if (d == nullptr) return;
    data = it->second.data;
    signal = d->setup.signal;
    config = it->second.config;
    format = it->second.format;
    frames = config.buffer_frames.value_or(d->setup.buffer_frames);
    first = it->second.frames;
    it->second.frames += frames;
  }
  std::vector<float> samples(static_cast<std::size_t>(frames) * config.channels);
  signal.fill(samples.data(), frames, config.channels, first, config.sample_rate);
  std::vector<std::byte> bytes;
  encode(samples, format, bytes);
  data(stream::InputData{bytes.data(), samples.size(), format});
}

}  // namespace sim_detail

Status SimWorld::device_start(ObjectId device, IoProcId id) {
  if (auto f = s_->fault(Call::DeviceStart)) return f->status;
  std::lock_guard lock(s_->mu);
  auto it = s_->aggregates.find(device);
  if (it == s_->aggregates.end()) return status::kBadObject;
  auto p = it->second.procs.find(id);
  if (p == it->second.procs.end()) return status::kBadObject;
  if (!p->second.runner) {
    State* s = s_.get();
    p->second.runner = std::make_unique<IoRunner>(s_->io_period_ms, [s, device, id] { tap_tick(*s, device, id); });
  }
  return status::kOk;
}

Status SimWorld::device_stop(ObjectId device, IoProcId id) {
  if (auto f = s_->fault(Call::DeviceStop)) return f->status;
  std::unique_ptr<IoRunner> runner;
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->aggregates.find(device);
    if (it == s_->aggregates.end()) return status::kBadObject;
    auto p = it->second.procs.find(id);
    if (p == it->second.procs.end()) return status::kBadObject;
    runner = std::move(p->second.runner);
  }
  return status::kOk;
}

}  // namespace movrel_desktop_lib::platform::coreaudio
