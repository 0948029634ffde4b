#include "api/types/device_kind.hpp"

#include <array>

namespace movrel_desktop_lib::api::types {

namespace {
constexpr std::array<std::string_view, 2> kNames{"mac_metal", "windows_cpu"};
constexpr std::array<DeviceKind, 2> kValues{DeviceKind::MacMetal, DeviceKind::WindowsCpu};
}  // namespace

std::string_view device_kind_str(DeviceKind k) { return kNames[static_cast<std::size_t>(k)]; }

DeviceKind device_kind_from_json(const base::json::Value& v) {
  // The enumeration's object form: {"mac_metal": null}.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    return base::json::get_enum<DeviceKind>(base::json::Value(v.begin().key()), kNames, kValues);
  }
  if (!v.is_string()) base::json::wrong_type(v, "enum DeviceKind");
  return base::json::get_enum<DeviceKind>(v, kNames, kValues);
}

base::json::Value device_kind_to_json(DeviceKind k) { return base::json::Value(std::string(device_kind_str(k))); }

}  // namespace movrel_desktop_lib::api::types
