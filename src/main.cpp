#include "app/run.hpp"
#include "app/stop_signals.hpp"

// Before every library's initialiser, some of which start threads: a stop signal from then on ends
// the program in order.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const route_stop_signals)() =
    movrel_desktop_lib::app::stop_signals::install;

int main() { movrel_desktop_lib::run(); }
