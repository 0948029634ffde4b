#include "base/error.hpp"

#include <cstdlib>
#include <exception>

#include "base/log.hpp"

namespace movrel_desktop_lib::base {

void fatal(std::string_view text) {
  log::write(log::Level::error, "movrel_desktop_lib", text);
  std::abort();
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

}  // namespace movrel_desktop_lib::base
