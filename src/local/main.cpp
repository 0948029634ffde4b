// The program for local runs against a fake service on this machine; never shipped.
#include "app/run.hpp"
#include "local/address.hpp"
#include "local/keychain.hpp"

int main() {
  namespace local = movrel_desktop_lib::local;
  movrel_desktop_lib::app::run({.address = local::from_environment, .secrets = local::keychain_from_environment});
}
