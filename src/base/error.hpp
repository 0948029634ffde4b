#pragma once
// Shared failure tools: a broken invariant of our own code, and the one way to stop the process.
#include <stdexcept>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::base {

// Thrown where our own code finds an invariant broken; caught and logged at thread and task boundaries.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Logs the text (target movrel_desktop_lib) and aborts. For states the program must not run on in.
[[noreturn]] void fatal(std::string_view text);

// The text of the exception in flight; call only inside a catch block.
std::string current_exception_text();

}  // namespace movrel_desktop_lib::base
