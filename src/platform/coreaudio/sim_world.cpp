#include "platform/coreaudio/sim_state.hpp"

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

using namespace sim_detail;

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

namespace sim_detail {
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

const std::shared_ptr<const clock::Clock>& SimWorld::clock() const { return s_->clock; }

}  // namespace movrel_desktop_lib::platform::coreaudio
