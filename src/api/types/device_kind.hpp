#pragma once
// The kind of device a speech engine ran on, as carried in transcripts sent to the service.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace movrel_desktop_lib::api::types {

enum class DeviceKind : std::uint8_t { MacMetal, WindowsCpu };

// "mac_metal" / "windows_cpu".
std::string_view device_kind_str(DeviceKind k);
// Any other string fails: "unknown variant `x`, expected `mac_metal` or `windows_cpu`".
DeviceKind device_kind_from_json(const base::json::Value& v);
base::json::Value device_kind_to_json(DeviceKind k);

}  // namespace movrel_desktop_lib::api::types
