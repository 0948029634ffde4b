#pragma once

namespace movrel_desktop_lib {

// The program's whole life: hands control to the app shell and does not come back.
[[noreturn]] void run();

namespace app {
[[noreturn]] void run();
}  // namespace app

}  // namespace movrel_desktop_lib
