#include "capture/worker.hpp"

#include "capture/pump.hpp"

#include "base/thread.hpp"

namespace movrel_desktop_lib::capture::worker {

SourceHealth health_of(const clock::Clock& clock, const health::SourceMeter& meter, const SourceState& state) {
  SourceHealth h;
  if (const auto last = meter.last_delivery()) {
    const std::uint64_t now = clock.mono_ms();
    h.since_last_ms = now > *last ? now - *last : 0;
  }
  h.restarts = state.restarts.load();
  h.heard = meter.heard.load();
  h.gave_up = state.gave_up.load();
  return h;
}

Worker::~Worker() {
  if (thread_.joinable()) finish();
}

bool Worker::finish(timing::Timing& t) {
  if (stop_) stop_->store(true);
  if (coordinator_) coordinator_->stop();
  if (!thread_.joinable()) return true;
  const auto got = done_.recv_for(kFinishWithinMs, t);
  if (got.status == chan::RecvStatus::Timeout) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

Worker spawn(std::string name, std::shared_ptr<restart::RestartCoordinator> coordinator,
             std::move_only_function<void(const std::atomic<bool>& stop)> body) {
  auto [tx, rx] = chan::channel<Done>(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto job = std::make_shared<std::move_only_function<void(const std::atomic<bool>&)>>(std::move(body));
  auto done = std::make_shared<chan::Sender<Done>>(std::move(tx));
  std::jthread thread = base::spawn_named(std::move(name), [job, done, stop] {
    try {
      (*job)(*stop);
    } catch (...) {
      base::log::error(kLogTarget, "{}: the worker failed: {}", base::current_thread_name(),
                       base::current_exception_text());
    }
    done->send(Done{});
    done->reset();
  });
  return Worker(std::move(rx), std::move(stop), std::move(coordinator), std::move(thread));
}

void stop_run(std::optional<Worker>& worker, std::mutex& run_mu, const std::shared_ptr<SourceState>& state,
              std::shared_ptr<pump::SharedSink>& sink, std::string_view target, std::string_view what) {
  if (worker) {
    auto w = std::move(*worker);
    worker.reset();
    if (!w.finish()) {
      base::log::warn(target, "{}: the worker did not end in time and was left behind", what);
      std::lock_guard lock(run_mu);
      if (state) state->gave_up.store(true);
    }
  }
  close_sink(run_mu, sink);
}

void close_sink(std::mutex& run_mu, std::shared_ptr<pump::SharedSink>& sink) {
  std::shared_ptr<pump::SharedSink> taken;
  {
    std::lock_guard lock(run_mu);
    taken = std::exchange(sink, nullptr);
  }
  if (taken) taken->close();
}

}  // namespace movrel_desktop_lib::capture::worker
