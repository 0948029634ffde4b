#pragma once
// Named dedicated threads. Linux keeps 15 bytes of a thread name: the OS name is cut, the full
// name stays readable through current_thread_name() for logs and tests.
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace movrel_desktop_lib::base {

std::jthread spawn_named(std::string name, std::function<void(std::stop_token)> body);
std::jthread spawn_named(std::string name, std::function<void()> body);

// The full name given to spawn_named, or "" on threads we did not name.
const std::string& current_thread_name();
void set_current_thread_name(std::string name);

}  // namespace movrel_desktop_lib::base
