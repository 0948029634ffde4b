#include "shell/shell.hpp"

#include "base/json.hpp"

namespace movrel_desktop_lib::shell {

std::string ShellError::message() const {
  switch (kind) {
    case Kind::NoWindow: return "no window " + detail;
    case Kind::NoTray: return "no tray icon " + detail;
    case Kind::NotRunning: return "the window shell is not running";
    case Kind::Image: return "the image could not be decoded: " + detail;
    case Kind::Platform: return detail;
  }
  return detail;
}

WindowEventHandler chain(WindowEventHandler first, WindowEventHandler then) {
  if (!first) return then;
  if (!then) return first;
  return [first = std::move(first), then = std::move(then)](WindowEvent& event) {
    first(event);
    then(event);
  };
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_->reject("the command ended without an answer");
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) sink_->reject("the command ended without an answer");
}

void Reply::ok(const Json& value) {
  if (auto sink = std::exchange(sink_, nullptr)) sink->resolve(base::json::dump(value));
}

void Reply::fail(std::string text) {
  if (auto sink = std::exchange(sink_, nullptr)) sink->reject(std::move(text));
}

}  // namespace movrel_desktop_lib::shell
