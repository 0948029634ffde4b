#pragma once
// The update's visible state, as the UI snapshot shows it: a kind and, for some kinds, a version.
#include <optional>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::update {

// In this order.
enum class UpdateKind { up_to_date, checking, check_failed, updates_off, downloading, ready_after_call, installing, failed };

// "up_to_date", "checking", "check_failed", "updates_off", "downloading", "ready_after_call",
// "installing", "failed".
std::string_view kind_str(UpdateKind kind);

struct UpdateState {
  UpdateKind kind = UpdateKind::up_to_date;
  std::optional<std::string> version;
  bool operator==(const UpdateState&) const = default;
};

}  // namespace movrel_desktop_lib::update
