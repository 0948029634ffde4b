#include "platform/alert/alert.hpp"

#include <cstdio>

namespace movrel_desktop_lib::platform::alert {

namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<Alert> alert;
};

Installed& installed() {
  static auto* i = new Installed();  // used on the way out of the process; never destroyed
  return *i;
}

}  // namespace

void StderrAlert::show(std::string_view title, std::string_view message) {
  // Flushed at once: the process usually ends right after an alert.
  std::fwrite(title.data(), 1, title.size(), stderr);
  std::fputc('\n', stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::shared_ptr<Alert> system_alert() {
  Installed& i = installed();
  std::lock_guard lock(i.mu);
  if (!i.alert) i.alert = std::make_shared<StderrAlert>();
  return i.alert;
}

void set_system_alert(std::shared_ptr<Alert> alert) {
  Installed& i = installed();
  std::lock_guard lock(i.mu);
  i.alert = std::move(alert);
}

}  // namespace movrel_desktop_lib::platform::alert
