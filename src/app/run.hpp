#pragma once
#include <memory>

#include "endpoints/endpoints.hpp"

namespace movrel_desktop_lib {
namespace platform::secret {
class Backend;
}

// The program's whole life: hands control to the app shell and does not come back.
[[noreturn]] void run();

namespace app {
// What a program brings to the shared start-up: where its service is and where it keeps the
// refresh token.
struct Sources {
  endpoints::AddressSource address = endpoints::built_in;  // a refusal ends the start as a failed setup
  std::shared_ptr<platform::secret::Backend> (*secrets)() = nullptr;  // none: the desktop's Secret Service
};

[[noreturn]] void run(const Sources& sources);
}  // namespace app

}  // namespace movrel_desktop_lib
