#include "app/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace movrel_desktop_lib::app::stop_signals {

namespace {

// Constant-initialised, so usable before any constructor has run.
constinit std::atomic<bool> g_installed{false};
constinit std::atomic<int> g_received{0};
constinit std::atomic<int> g_wake_read{-1};
constinit std::atomic<int> g_wake_write{-1};

extern "C" void note_stop_signal(int sig) {
  const int saved = errno;
  int none = 0;
  g_received.compare_exchange_strong(none, sig);
  if (const int fd = g_wake_write.load(); fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void install() noexcept {
  if (g_installed.exchange(true)) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wake_read.store(fds[0]);
    g_wake_write.store(fds[1]);
  }
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int received() noexcept { return g_received.load(); }

void wait() noexcept {
  if (received() != 0) return;
  const int fd = g_wake_read.load();
  if (fd < 0) {
    // Without the pipe the flag is looked at after each pause.
    ::usleep(200'000);
    return;
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, -1) > 0) {
    // Drained, so a wake that was acted on never ends a later wait at once; the signal itself is
    // kept in the flag.
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
  }
}

void wake() noexcept {
  if (const int fd = g_wake_write.load(); fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
}

}  // namespace movrel_desktop_lib::app::stop_signals
