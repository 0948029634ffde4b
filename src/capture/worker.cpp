#include "capture/worker.hpp"

#include "capture/pump.hpp"

#include <fmt/format.h>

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

bool Worker::finish(base::timing::Timing& t) {
  if (stop_) stop_->store(true);
  if (coordinator_) coordinator_->stop();
  if (!thread_.joinable()) return true;
  const auto got = done_.recv_for(std::chrono::milliseconds(kFinishWithinMs), t);
  if (!got && got.error() == base::RecvError::timeout) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

Worker spawn(std::string name, std::shared_ptr<restart::RestartCoordinator> coordinator,
             std::move_only_function<void(const std::atomic<bool>& stop)> body) {
  auto [tx, rx] = base::Channel<Done>::bounded(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto job = std::make_shared<std::move_only_function<void(const std::atomic<bool>&)>>(std::move(body));
  auto done = std::make_shared<std::optional<base::Sender<Done>>>(std::move(tx));
  std::jthread thread = base::spawn_named(std::move(name), [job, done, stop] {
    try {
      (*job)(*stop);
    } catch (...) {
      base::log::error(kLogTarget, "{}: the worker failed: {}", base::current_thread_name(),
                       base::current_exception_text());
    }
    (void)(*done)->try_send(Done{});
    done->reset();
  });
  return Worker(std::move(rx), std::move(stop), std::move(coordinator), std::move(thread));
}

Run::Run(std::string_view target, std::string_view what, std::string_view label)
    : target_(target),
      what_(what),
      label_(label),
      h_{std::make_shared<health::SourceMeter>(), std::make_shared<SourceState>(), nullptr} {}

Run::~Run() { stop(); }

Run::Handles Run::begin(ChunkSink sink) {
  Handles h{std::make_shared<health::SourceMeter>(), std::make_shared<SourceState>(),
            std::make_shared<pump::SharedSink>(std::move(sink))};
  std::lock_guard lock(mu_);
  h_ = h;
  return h;
}

CaptureError Run::fail(CaptureError e) {
  {
    std::lock_guard lock(mu_);
    h_.state->gave_up.store(true);
  }
  close_sink();
  return e;
}

std::expected<void, CaptureError> Run::launch(std::string thread_name,
                                              std::shared_ptr<restart::RestartCoordinator> coordinator,
                                              std::move_only_function<void(const std::atomic<bool>& stop)> body) {
  try {
    worker_.emplace(spawn(std::move(thread_name), std::move(coordinator), std::move(body)));
  } catch (const std::system_error& e) {
    return std::unexpected(fail(CaptureError::start_failed(fmt::format("no thread for {}: {}", label_, e.code().message()))));
  }
  return {};
}

void Run::stop() {
  if (worker_) {
    auto w = std::move(*worker_);
    worker_.reset();
    if (!w.finish()) {
      base::log::warn(target_, "{}: the worker did not end in time and was left behind", what_);
      std::lock_guard lock(mu_);
      h_.state->gave_up.store(true);
    }
  }
  close_sink();
}

SourceHealth Run::health(const clock::Clock& clock) const {
  std::lock_guard lock(mu_);
  return health_of(clock, *h_.meter, *h_.state);
}

std::shared_ptr<const SourceState> Run::state() const {
  std::lock_guard lock(mu_);
  return h_.state;
}

void Run::close_sink() {
  std::shared_ptr<pump::SharedSink> taken;
  {
    std::lock_guard lock(mu_);
    taken = std::exchange(h_.sink, nullptr);
  }
  if (taken) taken->close();
}

}  // namespace movrel_desktop_lib::capture::worker
