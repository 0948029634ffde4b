// The program for local runs against a fake service on this machine; never shipped.
#include "app/run.hpp"
#include "app/stop_signals.hpp"
#include "local/address.hpp"
#include "local/keychain.hpp"

// Before every library's initialiser, some of which start threads: a stop signal from then on ends
// the program in order.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const route_stop_signals)() =
    movrel_desktop_lib::app::stop_signals::install;

int main() {
  namespace local = movrel_desktop_lib::local;
  movrel_desktop_lib::app::run({.address = local::from_environment, .secrets = local::keychain_from_environment});
}
