#include "update/state.hpp"

namespace movrel_desktop_lib::update {

std::string_view kind_str(UpdateKind kind) {
  switch (kind) {
    case UpdateKind::up_to_date: return "up_to_date";
    case UpdateKind::checking: return "checking";
    case UpdateKind::check_failed: return "check_failed";
    case UpdateKind::updates_off: return "updates_off";
    case UpdateKind::downloading: return "downloading";
    case UpdateKind::ready_after_call: return "ready_after_call";
    case UpdateKind::installing: return "installing";
    case UpdateKind::failed: return "failed";
  }
  return "failed";
}

}  // namespace movrel_desktop_lib::update
