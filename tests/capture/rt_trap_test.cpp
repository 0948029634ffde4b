// Proves that the real-time side of the hand-over neither allocates nor locks: this test program
// replaces the global allocation functions and the pthread lock entry points, and counts every
// call made while the calling thread is marked as a real-time thread.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "capture/pump.hpp"

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local bool t_realtime = false;
std::atomic<int> g_allocations{0};
std::atomic<int> g_locks{0};

void* allocate(std::size_t n, std::size_t align = 0) {
  if (t_realtime) g_allocations.fetch_add(1);
  if (n == 0) n = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The real entry point: the sanitizer's interceptor when there is one, else the C library's.
template <class F>
F real(std::atomic<void*>& cache, const char* name, const char* interceptor) {
  void* p = cache.load();
  if (p == nullptr) {
    p = dlsym(RTLD_DEFAULT, interceptor);
    if (p == nullptr) p = dlsym(RTLD_NEXT, name);
    cache.store(p);
  }
  return reinterpret_cast<F>(p);
}

std::atomic<void*> g_lock, g_trylock, g_rdlock, g_wrlock;
void* volatile g_escape = nullptr;

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  if (t_realtime) g_locks.fetch_add(1);
  return real<int (*)(pthread_mutex_t*)>(g_lock, "pthread_mutex_lock", "__interceptor_pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  if (t_realtime) g_locks.fetch_add(1);
  return real<int (*)(pthread_mutex_t*)>(g_trylock, "pthread_mutex_trylock", "__interceptor_pthread_mutex_trylock")(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  if (t_realtime) g_locks.fetch_add(1);
  return real<int (*)(pthread_rwlock_t*)>(g_rdlock, "pthread_rwlock_rdlock", "__interceptor_pthread_rwlock_rdlock")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  if (t_realtime) g_locks.fetch_add(1);
  return real<int (*)(pthread_rwlock_t*)>(g_wrlock, "pthread_rwlock_wrlock", "__interceptor_pthread_rwlock_wrlock")(l);
}
}

namespace movrel_desktop_lib::capture::pump {
namespace {

struct Counts {
  int allocations;
  int locks;
};

template <class F>
Counts on_realtime_thread(F&& body) {
  const int a0 = g_allocations.load();
  const int l0 = g_locks.load();
  std::thread rt([&] {
    t_realtime = true;
    body();
    t_realtime = false;
  });
  rt.join();
  return {g_allocations.load() - a0, g_locks.load() - l0};
}

TEST(RealtimeTrap, CatchesAllocationsAndLocks) {
  std::mutex mu;
  const auto counts = on_realtime_thread([&] {
    std::lock_guard lock(mu);
    auto* v = new std::vector<int>(64);  // kept alive past the optimiser through a volatile store
    g_escape = v;
    delete v;
  });
  EXPECT_GE(counts.allocations, 1);
  EXPECT_GE(counts.locks, 1);
}

TEST(RealtimeTrap, PushNeitherAllocatesNorLocks) {
  std::atomic<std::size_t> delivered{0};
  auto sink = std::make_shared<SharedSink>([&](pieces::PcmChunk c) { delivered += c.samples.size(); });
  auto meter = std::make_shared<health::SourceMeter>();
  auto made = pump(pieces::Track::Call, sink, meter, clock::system_clock(), 20'000);
  ASSERT_TRUE(made);
  RtProducer& producer = made->producer;

  std::vector<float> mono(4'096, 0.25f);
  std::vector<float> stereo(4'096 * 2, -0.5f);
  std::vector<float> scratch(1'024);
  std::size_t accepted = 0;
  const auto counts = on_realtime_thread([&] {
    for (int round = 0; round < 50; ++round) {
      for (const std::size_t frames : {512u, 1'024u, 4'096u}) {
        // While the pump lags, the ring fills and blocks are dropped: that path must be clean too.
        if (producer.push(std::span(mono).first(frames), 48'000, 1'000 + static_cast<std::uint64_t>(round)))
          accepted += frames;
      }
      producer.push_interleaved(scratch, stereo, 2, 48'000, 2'000);
      producer.push({}, 48'000, 0);
    }
  });
  EXPECT_EQ(counts.allocations, 0);
  EXPECT_EQ(counts.locks, 0);
  EXPECT_GT(producer.stats()->dropped.load(), 0u);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::pump
