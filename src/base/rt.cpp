#include "base/rt.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace asio = boost::asio;

namespace movrel_desktop_lib::base::rt {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::base::rt";

thread_local Runtime* t_runtime = nullptr;  // io threads
thread_local bool t_io = false;
thread_local bool t_blocking = false;
// A blocking thread's runtime, which a pool that leaves its threads behind clears: such a thread
// outlives the runtime and must not find it.
thread_local const std::atomic<Runtime*>* t_pool_runtime = nullptr;

// ---- blocking pool -------------------------------------------------------------------------
// Grows on demand up to its limit, so a job that blocks for long does not starve the others.

class BlockingPool {
 public:
  BlockingPool(std::string name, std::size_t max_threads, Runtime* runtime)
      : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads) {
    s_->runtime.store(runtime);
  }

  ~BlockingPool() { shutdown(std::chrono::milliseconds(0)); }

  void submit(std::move_only_function<void()> job) {
    std::unique_lock lock(s_->m);
    if (s_->stopping) return;  // the waiting task is being torn down with the runtime
    s_->jobs.push_back(std::move(job));
    if (s_->idle < s_->jobs.size() && threads_.size() < max_threads_) {
      threads_.push_back(spawn_named(name_ + "-blocking", [s = s_] { work(*s); }));
    }
    s_->wake.notify_one();
  }

  void shutdown(std::chrono::milliseconds grace) {
    std::deque<std::move_only_function<void()>> unstarted;
    std::vector<std::jthread> threads;
    bool finished = false;
    {
      std::unique_lock lock(s_->m);
      if (s_->stopping && threads_.empty()) return;
      s_->stopping = true;
      unstarted.swap(s_->jobs);
      s_->wake.notify_all();
      finished = s_->done.wait_for(lock, grace, [&] { return s_->busy == 0; });
      threads.swap(threads_);
    }
    if (finished) {
      for (auto& t : threads) t.join();
    } else {
      log::warn(kTarget, "blocking jobs still running at shutdown; leaving them behind");
      s_->runtime.store(nullptr);
      for (auto& t : threads) t.detach();
    }
  }

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::move_only_function<void()>> jobs;
    std::size_t idle = 0;
    std::size_t busy = 0;
    bool stopping = false;
    std::atomic<Runtime*> runtime{nullptr};
  };

  static void work(Shared& s) {
    t_pool_runtime = &s.runtime;
    t_blocking = true;
    std::unique_lock lock(s.m);
    for (;;) {
      ++s.idle;
      s.wake.wait(lock, [&] { return s.stopping || !s.jobs.empty(); });
      --s.idle;
      if (s.stopping) break;
      auto job = std::move(s.jobs.front());
      s.jobs.pop_front();
      ++s.busy;
      lock.unlock();
      try {
        job();
      } catch (...) {
        log::error(kTarget, "blocking job failed: {}", current_exception_text());
      }
      job = nullptr;
      lock.lock();
      if (--s.busy == 0) s.done.notify_all();
    }
  }

  const std::string name_;
  const std::size_t max_threads_;
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
  std::vector<std::jthread> threads_;  // under s_->m
};

// ---- pending waits -------------------------------------------------------------------------
// A task waiting on a channel, notify, watch or blocking job is one of these, kept here until it
// completes. A wake-up from a plain thread only posts the task's resumption; the task's code and
// its frame's destruction stay on the runtime's threads. That holds through the teardown only in
// this order: the runtime drops every pending wait on its own thread once its io threads have
// stopped, before the io_context's shutdown closes any strand. (A closed strand destroys a handler
// posted to it in place, on the posting thread: a wake-up in that window would tear the task down
// on the plain thread.) Before the drop a late wake-up posts into a queue the teardown destroys;
// after it, the wake-up finds nothing.

class PendingOp : public base::detail::Wakeup {
 public:
  virtual void complete(boost::system::error_code ec) = 0;
  // On the thread tearing the runtime down.
  virtual void drop() = 0;
  // Around a blocking job, which may use the waiting task's frame: false when the task is already
  // dropped (the job must not start). While the job runs, a drop keeps the frame instead.
  virtual bool begin_job() = 0;
  virtual void end_job() = 0;
};

// The frames of tasks whose blocking jobs were left running at shutdown. Never destroyed: the job
// may still use the frame, and no runtime thread is left to destroy it on.
void keep_for_good(void* frame) {
  static std::mutex m;
  static auto* kept = new std::vector<void*>();  // reachable, so not reported as a leak
  std::lock_guard lock(m);
  kept->push_back(frame);
}

struct OpRegistry {
  std::mutex m;
  bool shut = false;
  std::unordered_map<PendingOp*, std::shared_ptr<PendingOp>> ops;

  bool add(const std::shared_ptr<PendingOp>& op) {
    std::lock_guard lock(m);
    if (shut) return false;
    ops.emplace(op.get(), op);
    return true;
  }

  void remove(PendingOp* op) {
    std::shared_ptr<PendingOp> keep;  // released outside the lock
    std::lock_guard lock(m);
    auto it = ops.find(op);
    if (it == ops.end()) return;
    keep = std::move(it->second);
    ops.erase(it);
  }

  void shutdown() {
    std::unordered_map<PendingOp*, std::shared_ptr<PendingOp>> left;
    {
      std::lock_guard lock(m);
      shut = true;
      left.swap(ops);
    }
    for (auto& [_, op] : left) op->drop();
  }
};

template <class Handler>
class WaitOp final : public PendingOp {
 public:
  WaitOp(Handler handler, std::shared_ptr<OpRegistry> registry, asio::cancellation_slot slot)
      : handler_(std::move(handler)), registry_(std::move(registry)), slot_(slot) {}

  bool fire() override { return finish({}); }
  void complete(boost::system::error_code ec) override { finish(ec); }

  bool waiting() const override {
    std::lock_guard lock(m_);
    return handler_.has_value();
  }

  void drop() override {
    std::optional<Handler> h;  // the task goes outside the lock
    std::lock_guard lock(m_);
    dropped_ = true;
    if (!handler_) return;
    if (job_running_) {
      keep_for_good(new Handler(std::move(*handler_)));
    } else {
      h.emplace(std::move(*handler_));
    }
    handler_.reset();
  }

  bool begin_job() override {
    std::lock_guard lock(m_);
    if (dropped_) return false;
    job_running_ = true;
    return true;
  }

  void end_job() override {
    std::lock_guard lock(m_);
    job_running_ = false;
  }

 private:
  bool finish(boost::system::error_code ec) {
    {
      std::lock_guard lock(m_);
      if (!handler_) return false;
      // Posted under the lock so that a teardown (drop) cannot run in between.
      auto ex = asio::get_associated_executor(*handler_);
      asio::post(ex, [h = std::move(*handler_), ec, slot = slot_]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(h)(ec);
      });
      handler_.reset();
    }
    registry_->remove(this);
    return true;
  }

  mutable std::mutex m_;
  std::optional<Handler> handler_;  // under m_, as are the two flags
  bool dropped_ = false;
  bool job_running_ = false;
  std::shared_ptr<OpRegistry> registry_;
  asio::cancellation_slot slot_;
};

// ---- per-io_context service ----------------------------------------------------------------

class RuntimeService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit RuntimeService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void configure(std::string name, std::size_t max_threads, Runtime* runtime) {
    std::lock_guard lock(m_);
    name_ = std::move(name);
    max_threads_ = max_threads;
    runtime_ = runtime;
  }

  BlockingPool& pool() {
    std::lock_guard lock(m_);
    if (!pool_) pool_ = std::make_unique<BlockingPool>(name_, max_threads_, runtime_);
    return *pool_;
  }

  void stop_pool(std::chrono::milliseconds grace) {
    BlockingPool* pool = nullptr;
    {
      std::lock_guard lock(m_);
      pool = pool_.get();
    }
    if (pool) pool->shutdown(grace);
  }

  const std::shared_ptr<OpRegistry>& registry() const { return registry_; }

  // The runtime's teardown once its io threads have stopped: the blocking jobs get the grace, then
  // every pending wait is dropped, here, before the io_context's shutdown closes its strands.
  void close(std::chrono::milliseconds grace) {
    stop_pool(grace);
    registry_->shutdown();
  }

 private:
  void shutdown() override { close(std::chrono::milliseconds(0)); }

  std::mutex m_;
  std::string name_ = "rt";
  std::size_t max_threads_ = 64;
  Runtime* runtime_ = nullptr;
  std::unique_ptr<BlockingPool> pool_;
  std::shared_ptr<OpRegistry> registry_ = std::make_shared<OpRegistry>();
};

asio::execution_context::id RuntimeService::id;

template <class Executor>
RuntimeService& service_of(const Executor& ex) {
  return asio::use_service<RuntimeService>(asio::query(ex, asio::execution::context));
}

void log_task_failure(const std::string& name, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (...) {
    log::error(kTarget, "task {} failed: {}", name, current_exception_text());
  }
}

}  // namespace

// ---- runtime ---------------------------------------------------------------------------------

struct Runtime::Impl {
  Options options;
  std::mutex m;  // closed, ioc
  bool closed = false;
  std::unique_ptr<asio::io_context> ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::jthread> io_threads;
  std::mutex shutdown_m;
};

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const auto& o = impl_->options;
  const std::size_t io_threads = o.io_threads == 0 ? 1 : o.io_threads;
  impl_->ioc = std::make_unique<asio::io_context>(static_cast<int>(io_threads));
  asio::use_service<RuntimeService>(*impl_->ioc).configure(o.name, o.max_blocking_threads, this);
  impl_->work.emplace(impl_->ioc->get_executor());
  for (std::size_t i = 0; i < io_threads; ++i) {
    impl_->io_threads.push_back(spawn_named(fmt::format("{}-io-{}", o.name, i), [this] {
      t_runtime = this;
      t_io = true;
      for (;;) {
        try {
          impl_->ioc->run();
          return;
        } catch (...) {
          log::error(kTarget, "handler failed on an io thread: {}", current_exception_text());
        }
      }
    }));
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (current() == this) throw InternalError("the runtime cannot be shut down from its own threads");
  std::lock_guard once(impl_->shutdown_m);
  {
    std::lock_guard lock(impl_->m);
    if (!impl_->ioc) return;
    impl_->closed = true;
  }
  impl_->work.reset();
  impl_->ioc->stop();
  for (auto& t : impl_->io_threads) t.join();
  impl_->io_threads.clear();
  asio::use_service<RuntimeService>(*impl_->ioc).close(impl_->options.shutdown_grace);
  std::unique_ptr<asio::io_context> dead;
  {
    std::lock_guard lock(impl_->m);
    dead = std::move(impl_->ioc);
  }
  dead.reset();  // destroys the tasks that had not finished
}

bool Runtime::on_io_thread() const { return t_io && t_runtime == this; }

asio::io_context& Runtime::context() {
  std::lock_guard lock(impl_->m);
  if (!impl_->ioc) throw InternalError("the runtime is shut down");
  return *impl_->ioc;
}

Runtime* Runtime::current() { return t_pool_runtime ? t_pool_runtime->load() : t_runtime; }

void Runtime::spawn_erased(Task<void> task, std::string name) {
  std::unique_lock lock(impl_->m);
  if (impl_->closed) {
    lock.unlock();
    log::warn(kTarget, "task {} not started: the runtime is shut down", name);
    return;
  }
  asio::co_spawn(asio::make_strand(*impl_->ioc), std::move(task), [name = std::move(name)](std::exception_ptr e) {
    if (e) log_task_failure(name, e);
  });
}

bool on_io_thread() { return t_io; }
bool on_blocking_thread() { return t_blocking; }

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

Task<void> wait_woken(Arm arm) {
  auto ex = co_await asio::this_coro::executor;
  RuntimeService& service = service_of(ex);
  auto initiate = [&](auto handler) {
    using Handler = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<WaitOp<Handler>>(std::move(handler), service.registry(), slot);
    if (!service.registry()->add(op)) {
      op->drop();
      return;
    }
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<WaitOp<Handler>>(op)](asio::cancellation_type) {
        if (auto o = weak.lock()) o->complete(asio::error::operation_aborted);
      });
    }
    if (!arm(op)) op->fire();
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(initiate,
                                                                                                 asio::use_awaitable);
}

Task<void> run_blocking_erased(std::move_only_function<void()> job) {
  auto ex = co_await asio::this_coro::executor;
  BlockingPool& pool = service_of(ex).pool();
  Arm arm = [&](base::detail::WakeupPtr wake) {
    // Every wake-up wait_woken hands out is a PendingOp.
    auto op = std::static_pointer_cast<PendingOp>(std::move(wake));
    pool.submit([job = std::move(job), op = std::move(op)]() mutable {
      if (op->begin_job()) {
        job();
        job = nullptr;  // the job's captures go before the task resumes
        op->end_job();
      }
      op->fire();
    });
    return true;
  };
  co_await wait_woken(std::move(arm));
}

Task<std::size_t> race_erased(Task<void> a, Task<void> b) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, error_a, error_b] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(a), asio::deferred),
                                                       asio::co_spawn(ex, std::move(b), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::size_t winner = order[0];
  const std::exception_ptr& error = winner == 0 ? error_a : error_b;
  if (error) std::rethrow_exception(error);
  co_return winner;
}

}  // namespace detail

}  // namespace movrel_desktop_lib::base::rt
