#include "update/install_gate.hpp"

#include <utility>

namespace movrel_desktop_lib::update {

namespace {

base::rt::Task<InstallGate> ask_with_speed_test(GateFn inner, std::function<bool()> speed_test_running) {
  InstallGate answer = co_await inner();
  answer.speed_test = speed_test_running();  // read after the inner answer, not before the question
  co_return answer;
}

base::rt::Task<InstallGate> allow() { co_return InstallGate{}; }

}  // namespace

GateFn held_by_speed_test(GateFn inner, std::function<bool()> speed_test_running) {
  return [inner = std::move(inner), running = std::move(speed_test_running)] {
    return ask_with_speed_test(inner, running);
  };
}

GateFn open_gate() {
  return [] { return allow(); };
}

}  // namespace movrel_desktop_lib::update
