#include "app/run.hpp"

#include <cstdlib>

namespace movrel_desktop_lib {

void run() { app::run(); }

namespace app {
void run() { std::exit(0); }
}  // namespace app

}  // namespace movrel_desktop_lib
