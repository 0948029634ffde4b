#pragma once
// The simulated audio world's inner state, shared by its parts (the world's scripting and platform
// calls, the IO runners, the stream host and the scenario reader). Only the sim_world*.cpp files
// include it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "platform/coreaudio/sim_world.hpp"

namespace movrel_desktop_lib::platform::coreaudio {

namespace sim_detail {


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

}  // namespace sim_detail

using sim_detail::AggregateRec;
using sim_detail::DeviceRec;
using sim_detail::IoProcRec;
using sim_detail::IoProgress;
using sim_detail::IoRunner;
using sim_detail::ListenerRec;
using sim_detail::ProcessRec;
using sim_detail::StreamRec;
using sim_detail::TapRec;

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

namespace sim_detail {

using State = SimWorld::State;

// Host ticks from nanoseconds with the timebase (ticks × numer / denom = ns).
inline std::uint64_t ns_to_ticks(std::uint64_t ns, Timebase tb) {
  __extension__ using U128 = unsigned __int128;
  if (tb.numer == 0 || tb.denom == 0) return ns;
  return static_cast<std::uint64_t>(static_cast<U128>(ns) * tb.denom / tb.numer);
}

template <class T>
Result<T> failed(const Fault& f) {
  return std::unexpected(f.status);
}

// The nominal rate an aggregate shows: its script's, else its main device's (`readable` false
// when there is neither).
double aggregate_nominal(const State& s, const AggregateRec& a, bool& readable);

// One block of a tap's IO proc, and one buffer of a microphone stream (the IO runners' ticks).
void tap_tick(State& s, ObjectId device, IoProcId id);
void stream_tick(State& s, std::uint64_t id);

// Takes a stream's runner out of the state (and the stream with it when `erase`).
std::unique_ptr<IoRunner> take_stream_runner(State& s, std::uint64_t id, bool erase);

}  // namespace sim_detail

}  // namespace movrel_desktop_lib::platform::coreaudio
