#include "base/thread.hpp"

#include <pthread.h>

namespace movrel_desktop_lib::base {

namespace {
thread_local std::string t_name;
}

const std::string& current_thread_name() { return t_name; }

void set_current_thread_name(std::string name) {
  // The kernel keeps 15 bytes; cut on a byte boundary, which is fine for our ASCII names.
  const std::string os_name = name.substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
  t_name = std::move(name);
}

std::jthread spawn_named(std::string name, std::function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token st) mutable {
    set_current_thread_name(std::move(name));
    body(st);
  });
}

std::jthread spawn_named(std::string name, std::function<void()> body) {
  return spawn_named(std::move(name), std::function<void(std::stop_token)>(
                                          [body = std::move(body)](std::stop_token) mutable { body(); }));
}

}  // namespace movrel_desktop_lib::base
