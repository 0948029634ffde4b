#include "update/handle.hpp"

namespace movrel_desktop_lib::update {

std::string_view check_reason_name(CheckReason reason) {
  switch (reason) {
    case CheckReason::launch: return "launch";
    case CheckReason::schedule: return "schedule";
    case CheckReason::wake: return "wake";
    case CheckReason::person: return "person";
    case CheckReason::app_outdated: return "app_outdated";
    case CheckReason::min_version: return "min_version";
  }
  return "schedule";
}

void UpdateHandle::ask(Reason reason) const {
  auto tx = sender;  // sending needs a non-const sender; a copy talks to the same mailbox
  (void)tx.try_send(reason);
}

}  // namespace movrel_desktop_lib::update
