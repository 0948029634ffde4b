#pragma once
#include <string>

namespace movrel_desktop_lib::detect::rules {

// An application that a detection sample found using the microphone while it is neither a known
// meeting application nor a browser.
struct SeenApp {
  std::string app_id;
  std::string name;

  bool operator==(const SeenApp&) const = default;
};

}  // namespace movrel_desktop_lib::detect::rules
