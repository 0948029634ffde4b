#include "platform/alert/alert.hpp"

#include <cstdio>

namespace movrel_desktop_lib::platform::alert {

void StderrAlert::show(std::string_view title, std::string_view message) {
  // Flushed at once: the process usually ends right after an alert.
  std::fwrite(title.data(), 1, title.size(), stderr);
  std::fputc('\n', stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace movrel_desktop_lib::platform::alert
