#include "platform/qos/qos.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace movrel_desktop_lib::platform::qos {

namespace {

// With a thread id, PRIO_PROCESS names that one thread on Linux, not the whole process.
id_t self() { return static_cast<id_t>(::gettid()); }

}  // namespace

int nice_self() {
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, self());
  return errno == 0 ? value : 0;
}

bool utility_self() {
  if (nice_self() >= kUtilityNice) return true;
  return ::setpriority(PRIO_PROCESS, self(), kUtilityNice) == 0;
}

}  // namespace movrel_desktop_lib::platform::qos
