#include "platform/accessibility/accessibility.hpp"

namespace movrel_desktop_lib::platform::accessibility {

namespace {
std::mutex g_mu;
std::shared_ptr<Trust> g_trust;
}  // namespace

std::shared_ptr<Trust> system_trust() {
  std::lock_guard lock(g_mu);
  if (!g_trust) g_trust = std::make_shared<SimTrust>();
  return g_trust;
}

void set_system_trust(std::shared_ptr<Trust> trust) {
  std::lock_guard lock(g_mu);
  g_trust = std::move(trust);
}

}  // namespace movrel_desktop_lib::platform::accessibility
