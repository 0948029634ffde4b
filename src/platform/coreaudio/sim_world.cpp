#include "platform/coreaudio/sim_world.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::platform::coreaudio {

void Signal::fill(float* out, std::size_t frames, std::uint32_t channels, std::uint64_t first,
                  std::uint32_t rate) const {
  const std::size_t n = frames * channels;
  switch (kind) {
    case Kind::Silence: std::fill(out, out + n, 0.0f); return;
    case Kind::Sine: {
      const double r = rate == 0 ? 48'000.0 : rate;
      for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(first + f) / r;
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * t));
        for (std::uint32_t c = 0; c < channels; ++c) out[f * channels + c] = v;
      }
      return;
    }
    case Kind::Pattern: {
      if (pattern.empty()) {
        std::fill(out, out + n, 0.0f);
        return;
      }
      const std::uint64_t base = first * channels;
      for (std::size_t i = 0; i < n; ++i) out[i] = pattern[(base + i) % pattern.size()];
      return;
    }
  }
}

namespace {

// One IO thread: delivers a block per request (period 0) or every period of real time. Its
// progress lives apart from it, so run_io can wait on a runner that another thread destroys.
struct IoProgress {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable done_cv;
  bool stop = false;
  std::uint64_t requested = 0;
  std::uint64_t delivered = 0;

  std::uint64_t request(std::uint32_t n) {
    std::lock_guard lock(mu);
    requested = std::max(requested, delivered) + n;
    cv.notify_all();
    return requested;
  }
  void wait_delivered(std::uint64_t target) {
    std::unique_lock lock(mu);
    done_cv.wait(lock, [&] { return delivered >= target || stop; });
  }
};

class IoRunner {
 public:
  IoRunner(std::uint32_t period_ms, std::function<void()> tick)
      : period_ms_(period_ms), tick_(std::move(tick)), progress_(std::make_shared<IoProgress>()) {
    thread_ = std::jthread([this] { loop(); });
  }
  ~IoRunner() {
    {
      std::lock_guard lock(progress_->mu);
      progress_->stop = true;
    }
    progress_->cv.notify_all();
    progress_->done_cv.notify_all();
    thread_.join();
  }
  const std::shared_ptr<IoProgress>& progress() const { return progress_; }

 private:
  void loop() {
    base::set_current_thread_name("sim-io");
    IoProgress& p = *progress_;
    for (;;) {
      {
        std::unique_lock lock(p.mu);
        if (period_ms_ == 0) {
          p.cv.wait(lock, [&] { return p.stop || p.requested > p.delivered; });
        } else {
          p.cv.wait_for(lock, std::chrono::milliseconds(period_ms_), [&] { return p.stop; });
        }
        if (p.stop) return;
      }
      tick_();
      {
        std::lock_guard lock(p.mu);
        ++p.delivered;
      }
      p.done_cv.notify_all();
    }
  }

  const std::uint32_t period_ms_;
  std::function<void()> tick_;
  std::shared_ptr<IoProgress> progress_;
  std::jthread thread_;
};

struct DeviceRec {
  ObjectId id;
  SimDeviceSetup setup;
};

struct ProcessRec {
  ObjectId object;  // kNoObject without an audio object
  SimProcessSetup setup;
};

struct TapRec {
  TapDescription description;
  std::string uid;
};

struct IoProcRec {
  IoProc proc = nullptr;
  void* client = nullptr;
  std::unique_ptr<IoRunner> runner;  // present while started
  std::uint64_t frames = 0;
};

struct AggregateRec {
  nlohmann::json description;
  std::string uid;
  std::optional<std::string> main_uid;
  std::vector<std::string> tap_uids;
  AggregateScript script;
  bool silent = false;  // its main device went away
  std::map<IoProcId, IoProcRec> procs;
};

struct StreamRec {
  std::string uid;
  stream::StreamConfig config;
  stream::SampleFormat format;
  stream::DataCallback data;
  stream::ErrorCallback error;
  std::unique_ptr<IoRunner> runner;
  std::uint64_t frames = 0;
  bool failed = false;
};

struct ListenerRec {
  ObjectId object;
  PropertyAddress address;
  ListenerProc proc;
  void* client;
};

}  // namespace

struct SimWorld::State {
  std::shared_ptr<const clock::Clock> clock;
  mutable std::mutex mu;

  ObjectId next_id = 100;
  std::vector<DeviceRec> devices;
  std::vector<ProcessRec> processes;
  std::map<ObjectId, TapRec> taps;
  std::map<ObjectId, AggregateRec> aggregates;
  std::map<std::uint64_t, StreamRec> streams;
  std::uint64_t next_stream = 1;
  IoProcId next_proc = 1;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::int32_t own_pid = 4'000;
  bool responsible_lookup = true;
  bool tap_denied = false;
  AggregateScript aggregate_script;
  std::uint32_t io_period_ms = 0;
  Timebase tb;
  std::uint64_t slept_ms = 0;
  std::vector<ListenerRec> listeners;

  std::array<std::optional<Fault>, static_cast<std::size_t>(Call::kCount)> faults;
  std::array<int, static_cast<std::size_t>(Call::kCount)> call_counts{};
  std::uint64_t hang_generation = 0;
  std::condition_variable hang_cv;
  bool closing = false;

  // The notification thread.
  std::mutex note_mu;
  std::condition_variable note_cv;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> notes;
  bool note_busy = false;
  bool note_stop = false;
  std::recursive_mutex calling_mu;  // held while a listener runs
  std::thread::id note_thread_id;
  std::jthread note_thread;

  const DeviceRec* device_by_uid(std::string_view uid) const {
    for (const auto& d : devices) {
      if (d.setup.uid == uid) return &d;
    }
    return nullptr;
  }
  DeviceRec* device_by_uid(std::string_view uid) {
    return const_cast<DeviceRec*>(std::as_const(*this).device_by_uid(uid));
  }
  // The program's own aggregate devices are input devices too, as the platform lists them.
  const AggregateRec* aggregate_by_uid(std::string_view uid) const {
    for (const auto& [id, a] : aggregates) {
      if (a.uid == uid) return &a;
    }
    return nullptr;
  }
  const DeviceRec* device_by_id(ObjectId id) const {
    for (const auto& d : devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  const ProcessRec* process_by_object(ObjectId id) const {
    if (id == kNoObject) return nullptr;
    for (const auto& p : processes) {
      if (p.object == id) return &p;
    }
    return nullptr;
  }
  const ProcessRec* process_by_pid(std::int32_t pid) const {
    for (const auto& p : processes) {
      if (p.setup.pid == pid) return &p;
    }
    return nullptr;
  }

  // Applies an injected fault: nullopt to go on, or the failing status/text. Hangs block here.
  std::optional<Fault> fault(Call call) {
    std::unique_lock lock(mu);
    ++call_counts[static_cast<std::size_t>(call)];
    auto& slot = faults[static_cast<std::size_t>(call)];
    if (!slot) return std::nullopt;
    Fault f = *slot;
    if (slot->times > 0 && --slot->times == 0) slot.reset();
    if (f.mode == Fault::Mode::Hang) {
      const std::uint64_t gen = hang_generation;
      hang_cv.wait(lock, [&] { return hang_generation != gen || closing; });
      return std::nullopt;
    }
    if (f.mode == Fault::Mode::Throw) throw std::runtime_error(f.text);
    return f;
  }

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(note_mu);
      notes.push_back(std::move(fn));
    }
    note_cv.notify_all();
  }

  // Queues the listeners of one property for the notification thread (called with `mu` held).
  void announce_locked(ObjectId object, std::uint32_t selector, std::weak_ptr<SimWorld> world) {
    for (const auto& l : listeners) {
      if (l.object != object || l.address.selector != selector) continue;
      const ListenerRec rec = l;
      post([this, rec, world] {
        auto alive = world.lock();
        if (!alive) return;
        std::lock_guard calling(calling_mu);
        {
          std::lock_guard lock(mu);
          const bool still = std::ranges::any_of(listeners, [&](const ListenerRec& x) {
            return x.object == rec.object && x.address == rec.address && x.proc == rec.proc && x.client == rec.client;
          });
          if (!still) return;
        }
        rec.proc(rec.object, 1, &rec.address, rec.client);
      });
    }
  }

  void note_loop() {
    base::set_current_thread_name("sim-notify");
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(note_mu);
        note_cv.wait(lock, [&] { return note_stop || !notes.empty(); });
        if (notes.empty()) return;
        fn = std::move(notes.front());
        notes.pop_front();
        note_busy = true;
      }
      fn();
      {
        std::lock_guard lock(note_mu);
        note_busy = false;
      }
      idle_cv.notify_all();
    }
  }
};

namespace {
using State = SimWorld::State;

double aggregate_nominal(const State& s, const AggregateRec& a, bool& readable);

// Host ticks from nanoseconds with the timebase (ticks × numer / denom = ns).
std::uint64_t ns_to_ticks(std::uint64_t ns, Timebase tb) {
  __extension__ using U128 = unsigned __int128;
  if (tb.numer == 0 || tb.denom == 0) return ns;
  return static_cast<std::uint64_t>(static_cast<U128>(ns) * tb.denom / tb.numer);
}

template <class T>
Result<T> failed(const Fault& f) {
  return std::unexpected(f.status);
}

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

class SimStreamDevice;

class SimInputStream final : public stream::InputStream {
 public:
  SimInputStream(std::shared_ptr<SimWorld> world, State* state, std::uint64_t id)
      : world_(std::move(world)), s_(state), id_(id) {}
  ~SimInputStream() override;
  std::expected<void, stream::StreamError> play() override;

 private:
  std::shared_ptr<SimWorld> world_;  // keeps the state alive
  State* s_;
  std::uint64_t id_;
};

}  // namespace

// ---- what the stream classes reach of the world ----
namespace sim_detail {

std::unique_ptr<IoRunner> take_stream_runner(State& s, std::uint64_t id, bool erase) {
  std::lock_guard lock(s.mu);
  auto it = s.streams.find(id);
  if (it == s.streams.end()) return nullptr;
  auto runner = std::move(it->second.runner);
  if (erase) s.streams.erase(it);
  return runner;
}

}  // namespace sim_detail

namespace {

class SimStreamDevice final : public stream::Device {
 public:
  SimStreamDevice(std::shared_ptr<SimWorld> world, State* state, std::string uid)
      : world_(std::move(world)), s_(state), uid_(std::move(uid)) {}

  std::optional<stream::DeviceId> id() const override { return stream::DeviceId{std::string(stream::kHostName), uid_}; }

  std::expected<std::string, stream::StreamError> name() const override {
    if (auto f = s_->fault(Call::StreamDeviceName)) return std::unexpected(stream::StreamError{f->text});
    std::lock_guard lock(s_->mu);
    const auto* d = s_->device_by_uid(uid_);
    if (d == nullptr) {
      if (const auto* a = s_->aggregate_by_uid(uid_)) return a->description.value(aggregate_key::kName, std::string());
      return std::unexpected(stream::StreamError{"The requested device is no longer available."});
    }
    if (!d->setup.name) return std::unexpected(stream::StreamError{"the device's name cannot be read"});
    return *d->setup.name;
  }

  std::expected<stream::SupportedConfig, stream::StreamError> default_input_config() const override {
    if (auto f = s_->fault(Call::StreamDefaultInputConfig)) return std::unexpected(stream::StreamError{f->text});
    std::lock_guard lock(s_->mu);
    const auto* d = s_->device_by_uid(uid_);
    if (d == nullptr) {
      if (const auto* a = s_->aggregate_by_uid(uid_)) {
        bool readable = false;
        const double rate = aggregate_nominal(*s_, *a, readable);
        return stream::SupportedConfig{static_cast<std::uint16_t>(a->script.channels),
                                       static_cast<std::uint32_t>(std::lround(readable ? rate : 48'000.0)),
                                       stream::SampleFormat::F32};
      }
      return std::unexpected(stream::StreamError{"The requested device is no longer available."});
    }
    if (!d->setup.config_readable || d->setup.input_channels == 0) {
      return std::unexpected(stream::StreamError{"The requested stream type is not supported by the device."});
    }
    return stream::SupportedConfig{static_cast<std::uint16_t>(std::min<std::uint32_t>(d->setup.input_channels, 65'535)),
                                   static_cast<std::uint32_t>(std::lround(d->setup.nominal_rate)),
                                   d->setup.input_format};
  }

  std::expected<std::unique_ptr<stream::InputStream>, stream::StreamError> build_input_stream(
      const stream::StreamConfig& config, stream::SampleFormat format, stream::DataCallback data,
      stream::ErrorCallback error) const override {
    if (auto f = s_->fault(Call::StreamBuildInput)) return std::unexpected(stream::StreamError{f->text});
    std::lock_guard lock(s_->mu);
    if (s_->device_by_uid(uid_) == nullptr) {
      return std::unexpected(stream::StreamError{"The requested device is no longer available."});
    }
    const std::uint64_t id = s_->next_stream++;
    s_->streams.emplace(id, StreamRec{uid_, config, format, std::move(data), std::move(error), nullptr, 0, false});
    return std::make_unique<SimInputStream>(world_, s_, id);
  }

 private:
  std::shared_ptr<SimWorld> world_;
  State* s_;
  std::string uid_;
};

}  // namespace

// ---- construction ----

std::shared_ptr<SimWorld> SimWorld::create(std::shared_ptr<const clock::Clock> clock) {
  return std::shared_ptr<SimWorld>(new SimWorld(std::move(clock)));
}

SimWorld::SimWorld(std::shared_ptr<const clock::Clock> clock) : s_(std::make_shared<State>()) {
  s_->clock = std::move(clock);
  s_->note_thread = std::jthread([s = s_] { s->note_loop(); });
  s_->note_thread_id = s_->note_thread.get_id();
}

SimWorld::~SimWorld() {
  std::vector<std::unique_ptr<IoRunner>> runners;
  {
    std::lock_guard lock(s_->mu);
    s_->closing = true;
    for (auto& [id, a] : s_->aggregates) {
      for (auto& [pid, p] : a.procs) {
        if (p.runner) runners.push_back(std::move(p.runner));
      }
    }
    for (auto& [id, st] : s_->streams) {
      if (st.runner) runners.push_back(std::move(st.runner));
    }
  }
  s_->hang_cv.notify_all();
  runners.clear();
  {
    std::lock_guard lock(s_->note_mu);
    s_->note_stop = true;
    s_->notes.clear();
  }
  s_->note_cv.notify_all();
  if (s_->note_thread.get_id() == std::this_thread::get_id()) {
    s_->note_thread.detach();  // the last owner let go inside a listener
  } else {
    s_->note_thread.join();
  }
}

// ---- scripting ----

ObjectId SimWorld::add_device(SimDeviceSetup setup) {
  std::lock_guard lock(s_->mu);
  const ObjectId id = s_->next_id++;
  s_->devices.push_back(DeviceRec{id, std::move(setup)});
  s_->announce_locked(kSystemObject, selector::kDevices, weak_from_this());
  return id;
}

void SimWorld::remove_device(std::string_view uid) {
  std::vector<std::uint64_t> failing;
  {
    std::lock_guard lock(s_->mu);
    const auto it = std::ranges::find_if(s_->devices, [&](const DeviceRec& d) { return d.setup.uid == uid; });
    if (it == s_->devices.end()) return;
    s_->devices.erase(it);
    for (auto& [id, a] : s_->aggregates) {
      if (a.main_uid == uid) a.silent = true;
    }
    for (auto& [id, st] : s_->streams) {
      if (st.uid == uid) failing.push_back(id);
    }
    s_->announce_locked(kSystemObject, selector::kDevices, weak_from_this());
    if (s_->default_input == uid) {
      s_->default_input.reset();
      s_->announce_locked(kSystemObject, selector::kDefaultInputDevice, weak_from_this());
    }
    if (s_->default_output == uid) {
      s_->default_output.reset();
      s_->announce_locked(kSystemObject, selector::kDefaultOutputDevice, weak_from_this());
    }
  }
  for (const auto id : failing) {
    std::unique_ptr<IoRunner> stopped = sim_detail::take_stream_runner(*s_, id, false);
    stopped.reset();
    std::lock_guard lock(s_->mu);
    if (auto it = s_->streams.find(id); it != s_->streams.end()) {
      it->second.failed = true;
      auto cb = it->second.error;
      s_->post([cb] { cb(stream::StreamError{"The requested device is no longer available."}); });
    }
  }
}

void SimWorld::set_default_input(std::optional<std::string> uid) {
  std::lock_guard lock(s_->mu);
  if (s_->default_input == uid) return;
  s_->default_input = std::move(uid);
  s_->announce_locked(kSystemObject, selector::kDefaultInputDevice, weak_from_this());
}

void SimWorld::set_default_output(std::optional<std::string> uid) {
  std::lock_guard lock(s_->mu);
  if (s_->default_output == uid) return;
  s_->default_output = std::move(uid);
  s_->announce_locked(kSystemObject, selector::kDefaultOutputDevice, weak_from_this());
}

void SimWorld::set_nominal_rate(std::string_view uid, double rate) {
  std::lock_guard lock(s_->mu);
  auto* d = s_->device_by_uid(uid);
  if (d == nullptr) return;
  d->setup.nominal_rate = rate;
  s_->announce_locked(d->id, selector::kNominalSampleRate, weak_from_this());
}

void SimWorld::set_device_signal(std::string_view uid, Signal signal) {
  std::lock_guard lock(s_->mu);
  if (auto* d = s_->device_by_uid(uid)) d->setup.signal = std::move(signal);
}

void SimWorld::stream_error(std::string_view uid, std::string text) {
  std::lock_guard lock(s_->mu);
  for (auto& [id, st] : s_->streams) {
    if (st.uid != uid) continue;
    auto cb = st.error;
    s_->post([cb, text] { cb(stream::StreamError{text}); });
  }
}

ObjectId SimWorld::add_process(SimProcessSetup setup) {
  std::lock_guard lock(s_->mu);
  const ObjectId object = setup.audio_object ? s_->next_id++ : kNoObject;
  s_->processes.push_back(ProcessRec{object, std::move(setup)});
  if (object != kNoObject) s_->announce_locked(kSystemObject, selector::kProcessObjectList, weak_from_this());
  return object;
}

void SimWorld::remove_process(std::int32_t pid) {
  std::lock_guard lock(s_->mu);
  const auto it = std::ranges::find_if(s_->processes, [&](const ProcessRec& p) { return p.setup.pid == pid; });
  if (it == s_->processes.end()) return;
  const bool audio = it->object != kNoObject;
  s_->processes.erase(it);
  if (audio) s_->announce_locked(kSystemObject, selector::kProcessObjectList, weak_from_this());
}

void SimWorld::set_playing(std::int32_t pid, bool playing, std::optional<Signal> signal) {
  std::lock_guard lock(s_->mu);
  for (auto& p : s_->processes) {
    if (p.setup.pid != pid) continue;
    p.setup.running_output = playing;
    if (signal) p.setup.signal = std::move(*signal);
    if (p.object != kNoObject) s_->announce_locked(p.object, selector::kProcessIsRunningOutput, weak_from_this());
  }
}

void SimWorld::set_own_pid(std::int32_t pid) {
  std::lock_guard lock(s_->mu);
  s_->own_pid = pid;
}

void SimWorld::set_responsible_lookup(bool available) {
  std::lock_guard lock(s_->mu);
  s_->responsible_lookup = available;
}

void SimWorld::set_tap_denied(bool denied) {
  std::lock_guard lock(s_->mu);
  s_->tap_denied = denied;
}

void SimWorld::script_aggregates(AggregateScript script) {
  std::lock_guard lock(s_->mu);
  s_->aggregate_script = script;
}

void SimWorld::restart_service() {
  std::vector<std::unique_ptr<IoRunner>> runners;
  {
    std::lock_guard lock(s_->mu);
    for (auto& [id, a] : s_->aggregates) {
      for (auto& [pid, p] : a.procs) {
        if (p.runner) runners.push_back(std::move(p.runner));
      }
    }
    s_->aggregates.clear();
    s_->taps.clear();
  }
  runners.clear();
  std::lock_guard lock(s_->mu);
  s_->announce_locked(kSystemObject, selector::kServiceRestarted, weak_from_this());
}

std::vector<TapDescription> SimWorld::live_taps() const {
  std::lock_guard lock(s_->mu);
  std::vector<TapDescription> out;
  for (const auto& [id, t] : s_->taps) out.push_back(t.description);
  return out;
}

std::vector<nlohmann::json> SimWorld::live_aggregates() const {
  std::lock_guard lock(s_->mu);
  std::vector<nlohmann::json> out;
  for (const auto& [id, a] : s_->aggregates) out.push_back(a.description);
  return out;
}

void SimWorld::set_io_period_ms(std::uint32_t ms) {
  std::lock_guard lock(s_->mu);
  s_->io_period_ms = ms;
}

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

std::size_t SimWorld::listener_count() const {
  std::lock_guard lock(s_->mu);
  return s_->listeners.size();
}

void SimWorld::set_timebase(Timebase tb) {
  std::lock_guard lock(s_->mu);
  s_->tb = tb;
}

void SimWorld::add_sleep_ms(std::uint64_t ms) {
  std::lock_guard lock(s_->mu);
  s_->slept_ms += ms;
}

void SimWorld::inject(Call call, Fault fault) {
  std::lock_guard lock(s_->mu);
  s_->faults[static_cast<std::size_t>(call)] = std::move(fault);
}

void SimWorld::clear_faults() {
  std::lock_guard lock(s_->mu);
  for (auto& f : s_->faults) f.reset();
}

void SimWorld::release_hangs() {
  {
    std::lock_guard lock(s_->mu);
    ++s_->hang_generation;
  }
  s_->hang_cv.notify_all();
}

int SimWorld::calls(Call call) const {
  std::lock_guard lock(s_->mu);
  return s_->call_counts[static_cast<std::size_t>(call)];
}

// ---- AudioHardware: the system object ----

Result<std::vector<ObjectId>> SimWorld::process_objects() {
  if (auto f = s_->fault(Call::ProcessObjects)) return failed<std::vector<ObjectId>>(*f);
  std::lock_guard lock(s_->mu);
  std::vector<ObjectId> out;
  for (const auto& p : s_->processes) {
    if (p.object != kNoObject) out.push_back(p.object);
  }
  return out;
}

Result<std::vector<ObjectId>> SimWorld::devices() {
  if (auto f = s_->fault(Call::Devices)) return failed<std::vector<ObjectId>>(*f);
  std::lock_guard lock(s_->mu);
  std::vector<ObjectId> out;
  for (const auto& d : s_->devices) out.push_back(d.id);
  for (const auto& [id, a] : s_->aggregates) out.push_back(id);
  return out;
}

Result<ObjectId> SimWorld::default_output_device() {
  if (auto f = s_->fault(Call::DefaultOutputDevice)) return failed<ObjectId>(*f);
  std::lock_guard lock(s_->mu);
  if (!s_->default_output) return kNoObject;
  const auto* d = s_->device_by_uid(*s_->default_output);
  return d ? d->id : kNoObject;
}

Result<ObjectId> SimWorld::default_input_device() {
  if (auto f = s_->fault(Call::DefaultInputDevice)) return failed<ObjectId>(*f);
  std::lock_guard lock(s_->mu);
  if (!s_->default_input) return kNoObject;
  if (const auto* d = s_->device_by_uid(*s_->default_input)) return d->id;
  for (const auto& [id, a] : s_->aggregates) {
    if (a.uid == *s_->default_input) return id;
  }
  return kNoObject;
}

Result<ObjectId> SimWorld::translate_uid_to_device(std::string_view uid) {
  if (auto f = s_->fault(Call::TranslateUidToDevice)) return failed<ObjectId>(*f);
  std::lock_guard lock(s_->mu);
  if (const auto* d = s_->device_by_uid(uid)) return d->id;
  for (const auto& [id, a] : s_->aggregates) {
    if (a.uid == uid) return id;
  }
  return kNoObject;
}

// ---- process objects ----

Result<std::int32_t> SimWorld::process_pid(ObjectId process) {
  if (auto f = s_->fault(Call::ProcessPid)) return failed<std::int32_t>(*f);
  std::lock_guard lock(s_->mu);
  const auto* p = s_->process_by_object(process);
  if (p == nullptr) return std::unexpected(status::kBadObject);
  if (!p->setup.pid_readable) return std::unexpected(status::kUnknownProperty);
  return p->setup.pid;
}

Result<std::string> SimWorld::process_bundle_id(ObjectId process) {
  if (auto f = s_->fault(Call::ProcessBundleId)) return failed<std::string>(*f);
  std::lock_guard lock(s_->mu);
  const auto* p = s_->process_by_object(process);
  if (p == nullptr) return std::unexpected(status::kBadObject);
  return p->setup.bundle_id;
}

Result<bool> SimWorld::process_is_running_output(ObjectId process) {
  if (auto f = s_->fault(Call::ProcessIsRunningOutput)) return failed<bool>(*f);
  std::lock_guard lock(s_->mu);
  const auto* p = s_->process_by_object(process);
  if (p == nullptr) return std::unexpected(status::kBadObject);
  return p->setup.running_output;
}

Result<bool> SimWorld::process_is_running_input(ObjectId process) {
  if (auto f = s_->fault(Call::ProcessIsRunningInput)) return failed<bool>(*f);
  std::lock_guard lock(s_->mu);
  const auto* p = s_->process_by_object(process);
  if (p == nullptr) return std::unexpected(status::kBadObject);
  return p->setup.running_input;
}

// ---- devices ----

namespace {
double aggregate_nominal(const State& s, const AggregateRec& a, bool& readable) {
  readable = true;
  if (a.script.nominal_rate) return *a.script.nominal_rate;
  if (a.main_uid) {
    if (const auto* d = s.device_by_uid(*a.main_uid)) return d->setup.nominal_rate;
  }
  readable = false;
  return 0;
}
}  // namespace

Result<std::string> SimWorld::device_uid(ObjectId device) {
  if (auto f = s_->fault(Call::DeviceUid)) return failed<std::string>(*f);
  std::lock_guard lock(s_->mu);
  if (const auto* d = s_->device_by_id(device)) {
    if (!d->setup.uid_readable) return std::unexpected(status::kUnknownProperty);
    return d->setup.uid;
  }
  if (auto it = s_->aggregates.find(device); it != s_->aggregates.end()) return it->second.uid;
  return std::unexpected(status::kBadObject);
}

Result<std::string> SimWorld::object_name(ObjectId object) {
  if (auto f = s_->fault(Call::ObjectName)) return failed<std::string>(*f);
  std::lock_guard lock(s_->mu);
  if (const auto* d = s_->device_by_id(object)) {
    if (!d->setup.name) return std::unexpected(status::kUnknownProperty);
    return *d->setup.name;
  }
  if (auto it = s_->aggregates.find(object); it != s_->aggregates.end()) {
    return it->second.description.value(aggregate_key::kName, std::string());
  }
  return std::unexpected(status::kBadObject);
}

Result<std::vector<std::byte>> SimWorld::input_stream_configuration(ObjectId device) {
  if (auto f = s_->fault(Call::InputStreamConfiguration)) return failed<std::vector<std::byte>>(*f);
  std::lock_guard lock(s_->mu);
  if (const auto* d = s_->device_by_id(device)) {
    if (!d->setup.config_readable) return std::unexpected(status::kUnknownProperty);
    if (d->setup.input_channels == 0) return buffer_list::encode({});
    const std::uint32_t ch[] = {d->setup.input_channels};
    return buffer_list::encode(ch);
  }
  if (auto it = s_->aggregates.find(device); it != s_->aggregates.end()) {
    const std::uint32_t ch[] = {it->second.script.channels};
    return buffer_list::encode(ch);
  }
  return std::unexpected(status::kBadObject);
}

Result<double> SimWorld::nominal_sample_rate(ObjectId device) {
  if (auto f = s_->fault(Call::NominalSampleRate)) return failed<double>(*f);
  std::lock_guard lock(s_->mu);
  if (const auto* d = s_->device_by_id(device)) return d->setup.nominal_rate;
  if (auto it = s_->aggregates.find(device); it != s_->aggregates.end()) {
    bool readable = false;
    const double r = aggregate_nominal(*s_, it->second, readable);
    if (!readable) return std::unexpected(status::kUnknownProperty);
    return r;
  }
  return std::unexpected(status::kBadObject);
}

Result<double> SimWorld::actual_sample_rate(ObjectId device) {
  if (auto f = s_->fault(Call::ActualSampleRate)) return failed<double>(*f);
  std::lock_guard lock(s_->mu);
  if (const auto* d = s_->device_by_id(device)) return d->setup.actual_rate.value_or(d->setup.nominal_rate);
  if (auto it = s_->aggregates.find(device); it != s_->aggregates.end()) {
    if (it->second.script.actual_rate) return *it->second.script.actual_rate;
    bool readable = false;
    const double r = aggregate_nominal(*s_, it->second, readable);
    if (!readable) return std::unexpected(status::kUnknownProperty);
    return r;
  }
  return std::unexpected(status::kBadObject);
}

Result<StreamFormat> SimWorld::output_physical_format(ObjectId device) {
  if (auto f = s_->fault(Call::OutputPhysicalFormat)) return failed<StreamFormat>(*f);
  std::lock_guard lock(s_->mu);
  StreamFormat fmt;
  fmt.bits_per_channel = 32;
  if (const auto* d = s_->device_by_id(device)) {
    if (d->setup.output_channels == 0) return std::unexpected(status::kUnknownProperty);
    fmt.sample_rate = d->setup.nominal_rate;
    fmt.channels_per_frame = d->setup.output_channels;
    return fmt;
  }
  if (auto it = s_->aggregates.find(device); it != s_->aggregates.end()) {
    const auto& a = it->second;
    bool readable = false;
    const double nominal = aggregate_nominal(*s_, a, readable);
    const double rate = a.script.physical_rate ? static_cast<double>(*a.script.physical_rate) : nominal;
    if (rate == 0 || (!a.script.physical_rate && !readable)) return std::unexpected(status::kUnknownProperty);
    fmt.sample_rate = rate;
    fmt.channels_per_frame = a.script.channels;
    return fmt;
  }
  return std::unexpected(status::kBadObject);
}

// ---- taps ----

Result<ObjectId> SimWorld::create_process_tap(const TapDescription& description) {
  if (auto f = s_->fault(Call::CreateProcessTap)) return failed<ObjectId>(*f);
  std::lock_guard lock(s_->mu);
  const ObjectId id = s_->next_id++;
  s_->taps.emplace(id, TapRec{description, fmt::format("sim-tap-{}-{}", id, description.uuid)});
  return id;
}

Status SimWorld::destroy_process_tap(ObjectId tap) {
  if (auto f = s_->fault(Call::DestroyProcessTap)) return f->status;
  std::lock_guard lock(s_->mu);
  return s_->taps.erase(tap) == 1 ? status::kOk : status::kBadObject;
}

Result<std::string> SimWorld::tap_uid(ObjectId tap) {
  if (auto f = s_->fault(Call::TapUid)) return failed<std::string>(*f);
  std::lock_guard lock(s_->mu);
  auto it = s_->taps.find(tap);
  if (it == s_->taps.end()) return std::unexpected(status::kBadObject);
  return it->second.uid;
}

Status SimWorld::set_tap_description(ObjectId tap, const TapDescription& description) {
  if (auto f = s_->fault(Call::SetTapDescription)) return f->status;
  std::lock_guard lock(s_->mu);
  auto it = s_->taps.find(tap);
  if (it == s_->taps.end()) return status::kBadObject;
  it->second.description = description;
  return status::kOk;
}

// ---- aggregates and IO ----

Result<ObjectId> SimWorld::create_aggregate_device(const nlohmann::json& description) {
  if (auto f = s_->fault(Call::CreateAggregateDevice)) return failed<ObjectId>(*f);
  if (!description.is_object()) return std::unexpected(status::kIllegalOperation);
  std::lock_guard lock(s_->mu);
  AggregateRec a;
  a.description = description;
  a.uid = description.value(aggregate_key::kUid, std::string());
  if (auto m = description.find(aggregate_key::kMainSubDevice); m != description.end() && m->is_string()) {
    a.main_uid = m->get<std::string>();
  }
  if (auto t = description.find(aggregate_key::kTapList); t != description.end() && t->is_array()) {
    for (const auto& e : *t) {
      if (e.is_object() && e.contains(aggregate_key::kSubTapUid) && e[aggregate_key::kSubTapUid].is_string()) {
        a.tap_uids.push_back(e[aggregate_key::kSubTapUid].get<std::string>());
      }
    }
  }
  a.script = s_->aggregate_script;
  const ObjectId id = s_->next_id++;
  s_->aggregates.emplace(id, std::move(a));
  return id;
}

Status SimWorld::destroy_aggregate_device(ObjectId device) {
  if (auto f = s_->fault(Call::DestroyAggregateDevice)) return f->status;
  std::vector<std::unique_ptr<IoRunner>> runners;
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->aggregates.find(device);
    if (it == s_->aggregates.end()) return status::kBadObject;
    for (auto& [pid, p] : it->second.procs) {
      if (p.runner) runners.push_back(std::move(p.runner));
    }
    s_->aggregates.erase(it);
  }
  return status::kOk;
}

Result<IoProcId> SimWorld::create_io_proc_id(ObjectId device, IoProc proc, void* client) {
  if (auto f = s_->fault(Call::CreateIoProcId)) return failed<IoProcId>(*f);
  std::lock_guard lock(s_->mu);
  auto it = s_->aggregates.find(device);
  if (it == s_->aggregates.end() || proc == nullptr) return std::unexpected(status::kBadObject);
  const IoProcId id = s_->next_proc++;
  it->second.procs.emplace(id, IoProcRec{proc, client, nullptr, 0});
  return id;
}

Status SimWorld::destroy_io_proc_id(ObjectId device, IoProcId id) {
  if (auto f = s_->fault(Call::DestroyIoProcId)) return f->status;
  std::unique_ptr<IoRunner> runner;
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->aggregates.find(device);
    if (it == s_->aggregates.end()) return status::kBadObject;
    auto p = it->second.procs.find(id);
    if (p == it->second.procs.end()) return status::kBadObject;
    runner = std::move(p->second.runner);
    it->second.procs.erase(p);
  }
  return status::kOk;  // the runner is joined here: no callback after the proc is gone
}

namespace {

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

}  // namespace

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

Status SimWorld::add_property_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc,
                                       void* client) {
  if (auto f = s_->fault(Call::AddPropertyListener)) return f->status;
  if (proc == nullptr) return status::kIllegalOperation;
  std::lock_guard lock(s_->mu);
  if (object != kSystemObject && s_->device_by_id(object) == nullptr && !s_->aggregates.contains(object) &&
      s_->process_by_object(object) == nullptr) {
    return status::kBadObject;
  }
  s_->listeners.push_back(ListenerRec{object, address, proc, client});
  return status::kOk;
}

Status SimWorld::remove_property_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc,
                                          void* client) {
  if (auto f = s_->fault(Call::RemovePropertyListener)) return f->status;
  // Once this returns, the listener is not running and never runs again (unless called from it).
  std::unique_lock<std::recursive_mutex> calling(s_->calling_mu, std::defer_lock);
  if (std::this_thread::get_id() != s_->note_thread_id) calling.lock();
  std::lock_guard lock(s_->mu);
  const auto it = std::ranges::find_if(s_->listeners, [&](const ListenerRec& l) {
    return l.object == object && l.address == address && l.proc == proc && l.client == client;
  });
  if (it == s_->listeners.end()) return status::kBadObject;
  s_->listeners.erase(it);
  return status::kOk;
}

std::uint64_t SimWorld::absolute_time() {
  std::lock_guard lock(s_->mu);
  const std::uint64_t ms = s_->clock->mono_ms();
  const std::uint64_t abs_ms = ms > s_->slept_ms ? ms - s_->slept_ms : 0;
  return ns_to_ticks(abs_ms * 1'000'000u, s_->tb);
}

std::uint64_t SimWorld::continuous_time() {
  std::lock_guard lock(s_->mu);
  return ns_to_ticks(s_->clock->mono_ms() * 1'000'000u, s_->tb);
}

Result<Timebase> SimWorld::timebase() {
  if (auto f = s_->fault(Call::Timebase)) return failed<Timebase>(*f);
  std::lock_guard lock(s_->mu);
  return s_->tb;
}

// ---- ProcessInfo ----

std::int32_t SimWorld::own_pid() {
  std::lock_guard lock(s_->mu);
  return s_->own_pid;
}

int SimWorld::bsd_info(std::int32_t pid, std::int32_t& parent_pid) {
  if (s_->fault(Call::BsdInfo)) return 0;
  std::lock_guard lock(s_->mu);
  const auto* p = s_->process_by_pid(pid);
  if (p == nullptr) return 0;
  parent_pid = p->setup.parent_pid;
  return kBsdInfoSize;
}

int SimWorld::pid_path(std::int32_t pid, std::span<char> buffer) {
  if (s_->fault(Call::PidPath)) return 0;
  std::lock_guard lock(s_->mu);
  const auto* p = s_->process_by_pid(pid);
  if (p == nullptr || p->setup.exe_path.empty()) return 0;
  const std::size_t n = std::min(buffer.size(), p->setup.exe_path.size());
  std::memcpy(buffer.data(), p->setup.exe_path.data(), n);
  return static_cast<int>(n);
}

bool SimWorld::has_responsible_lookup() {
  std::lock_guard lock(s_->mu);
  return s_->responsible_lookup;
}

std::int32_t SimWorld::responsible_pid(std::int32_t pid) {
  std::lock_guard lock(s_->mu);
  const auto* p = s_->process_by_pid(pid);
  if (p == nullptr) return -1;
  return p->setup.responsible_pid.value_or(pid);
}

// ---- stream::Host ----

std::shared_ptr<stream::Device> SimWorld::default_input() {
  if (s_->fault(Call::StreamDefaultInputDevice)) return nullptr;
  std::lock_guard lock(s_->mu);
  if (!s_->default_input) return nullptr;
  const auto* d = s_->device_by_uid(*s_->default_input);
  if ((d == nullptr || d->setup.input_channels == 0) && s_->aggregate_by_uid(*s_->default_input) == nullptr) {
    return nullptr;
  }
  return std::make_shared<SimStreamDevice>(shared_from_this(), s_.get(), *s_->default_input);
}

std::shared_ptr<stream::Device> SimWorld::find_device(const stream::DeviceId& id) {
  if (s_->fault(Call::StreamDeviceById)) return nullptr;
  if (id.host != stream::kHostName) return nullptr;
  std::lock_guard lock(s_->mu);
  const auto* d = s_->device_by_uid(id.id);
  if ((d == nullptr || d->setup.input_channels == 0) && s_->aggregate_by_uid(id.id) == nullptr) return nullptr;
  return std::make_shared<SimStreamDevice>(shared_from_this(), s_.get(), id.id);
}

namespace {

SimInputStream::~SimInputStream() {
  std::unique_ptr<IoRunner> runner = sim_detail::take_stream_runner(*s_, id_, true);
}

std::expected<void, stream::StreamError> SimInputStream::play() {
  State& s = *s_;
  if (auto f = s.fault(Call::StreamPlay)) return std::unexpected(stream::StreamError{f->text});
  std::lock_guard lock(s.mu);
  auto it = s.streams.find(id_);
  if (it == s.streams.end() || it->second.failed || s.device_by_uid(it->second.uid) == nullptr) {
    return std::unexpected(stream::StreamError{"The requested device is no longer available."});
  }
  if (!it->second.runner) {
    State* sp = &s;
    const std::uint64_t id = id_;
    it->second.runner = std::make_unique<IoRunner>(s.io_period_ms, [sp, id] { stream_tick(*sp, id); });
  }
  return {};
}

}  // namespace

}  // namespace movrel_desktop_lib::platform::coreaudio

namespace movrel_desktop_lib::platform::coreaudio {

namespace {

Signal signal_from(const nlohmann::json& j) {
  const std::string kind = j.value("kind", std::string("sine"));
  if (kind == "silence") return Signal::silence();
  if (kind == "sine") return Signal::sine(j.value("hz", 440.0), j.value("amplitude", 0.5));
  if (kind == "values") return Signal::values(j.at("values").get<std::vector<float>>());
  throw std::invalid_argument(fmt::format("unknown signal kind \"{}\"", kind));
}

stream::SampleFormat format_from(const std::string& name) {
  using stream::SampleFormat;
  for (const auto f : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::I64,
                       SampleFormat::U8, SampleFormat::U16, SampleFormat::U24, SampleFormat::U32, SampleFormat::U64,
                       SampleFormat::F32, SampleFormat::F64, SampleFormat::DsdU8, SampleFormat::DsdU16,
                       SampleFormat::DsdU32}) {
    if (stream::format_name(f) == name) return f;
  }
  throw std::invalid_argument(fmt::format("unknown sample format \"{}\"", name));
}

}  // namespace

void SimWorld::load_scenario(const nlohmann::json& scenario) {
  try {
    if (!scenario.is_object()) throw std::invalid_argument("a scenario is a JSON object");
    set_io_period_ms(scenario.value("ioPeriodMs", 0u));
    if (scenario.contains("ownPid")) set_own_pid(scenario.at("ownPid").get<std::int32_t>());
    set_tap_denied(scenario.value("tapDenied", false));
    for (const auto& d : scenario.value("devices", nlohmann::json::array())) {
      SimDeviceSetup setup;
      setup.uid = d.at("uid").get<std::string>();
      if (d.contains("name")) {
        setup.name = d.at("name").is_null() ? std::nullopt : std::optional(d.at("name").get<std::string>());
      }
      setup.input_channels = d.value("inputChannels", 0u);
      setup.output_channels = d.value("outputChannels", 0u);
      setup.nominal_rate = d.value("nominalRate", 48'000.0);
      setup.input_format = format_from(d.value("format", std::string("f32")));
      setup.buffer_frames = d.value("bufferFrames", 512u);
      if (d.contains("signal")) setup.signal = signal_from(d.at("signal"));
      add_device(std::move(setup));
    }
    for (const auto& p : scenario.value("processes", nlohmann::json::array())) {
      SimProcessSetup setup;
      setup.pid = p.at("pid").get<std::int32_t>();
      setup.parent_pid = p.value("parentPid", 1);
      setup.exe_path = p.value("exePath", std::string());
      setup.bundle_id = p.value("bundleId", std::string());
      if (p.contains("responsiblePid")) setup.responsible_pid = p.at("responsiblePid").get<std::int32_t>();
      setup.audio_object = p.value("audioObject", true);
      setup.running_output = p.value("playing", false);
      setup.running_input = p.value("recording", false);
      if (p.contains("signal")) setup.signal = signal_from(p.at("signal"));
      add_process(std::move(setup));
    }
    if (scenario.contains("defaultInput")) set_default_input(scenario.at("defaultInput").get<std::string>());
    if (scenario.contains("defaultOutput")) set_default_output(scenario.at("defaultOutput").get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(e.what());
  }
}

std::shared_ptr<SimWorld> world_from_env(std::shared_ptr<const clock::Clock> clock) {
  auto world = SimWorld::create(std::move(clock));
  if (const char* path = std::getenv("MOVREL_SIM_WORLD"); path != nullptr && *path != '\0') {
    try {
      std::ifstream in(path);
      if (!in) throw std::invalid_argument("cannot be read");
      world->load_scenario(nlohmann::json::parse(in));
      return world;
    } catch (const std::exception& e) {
      base::log::warn("movrel_desktop_lib::platform::coreaudio", "simulated world {} not loaded: {}", path, e.what());
      world = SimWorld::create(world->clock());
    }
  }
  world->load_scenario({{"ioPeriodMs", 10},
                        {"devices",
                         {{{"uid", "BuiltInMicrophoneDevice"}, {"name", "Built-in Microphone"}, {"inputChannels", 1}},
                          {{"uid", "BuiltInSpeakerDevice"}, {"name", "Built-in Speakers"}, {"outputChannels", 2}}}},
                        {"defaultInput", "BuiltInMicrophoneDevice"},
                        {"defaultOutput", "BuiltInSpeakerDevice"}});
  return world;
}

}  // namespace movrel_desktop_lib::platform::coreaudio

namespace movrel_desktop_lib::platform::coreaudio {
const std::shared_ptr<const clock::Clock>& SimWorld::clock() const { return s_->clock; }
}  // namespace movrel_desktop_lib::platform::coreaudio
