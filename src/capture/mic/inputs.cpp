#include "capture/mic/inputs.hpp"

#include <cstring>
#include <limits>

namespace movrel_desktop_lib::capture::mac::inputs {

std::uint32_t input_channels_of(std::span<const std::byte> data) {
  if (data.size() < 4) return 0;
  std::uint32_t count = 0;
  std::memcpy(&count, data.data(), 4);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = ca::buffer_list::kHeaderBytes + i * ca::buffer_list::kEntryBytes;
    if (at + 4 > data.size()) break;
    std::uint32_t ch = 0;
    std::memcpy(&ch, data.data() + at, 4);
    total += ch;
    if (total >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(total);
}

namespace live {

std::optional<ProbedDevice> probe(ca::AudioHardware& hw, ca::ObjectId device) {
  auto uid = hw.device_uid(device);
  if (!uid) return std::nullopt;
  ProbedDevice p;
  p.uid = std::move(*uid);
  p.name = hw.object_name(device).value_or(std::string());
  const auto config = hw.input_stream_configuration(device);
  if (!config) return std::nullopt;
  p.input_channels = input_channels_of(*config);
  return p;
}

std::optional<std::string> default_uid(ca::AudioHardware& hw) {
  const auto dev = hw.default_input_device();
  if (!dev || *dev == ca::kNoObject) return std::nullopt;
  auto uid = hw.device_uid(*dev);
  if (!uid) return std::nullopt;
  return std::move(*uid);
}

std::vector<InputDevice> input_devices(ca::AudioHardware& hw, const IsHidden& hidden) {
  std::vector<InputDevice> out;
  const auto devices = hw.devices();
  if (!devices) return out;
  std::vector<ProbedDevice> probed;
  for (const auto d : *devices) {
    if (auto p = probe(hw, d)) probed.push_back(std::move(*p));
  }
  const auto def = default_uid(hw);
  for (auto& p : probed) {
    if (p.input_channels == 0 || p.uid.empty() || hidden(p.name)) continue;
    out.push_back(InputDevice{std::string(kIdPrefix) + p.uid, std::move(p.name), def && *def == p.uid});
  }
  return out;
}

std::optional<std::string> default_input_id(ca::AudioHardware& hw, const IsHidden& hidden) {
  const auto dev = hw.default_input_device();
  if (!dev || *dev == ca::kNoObject) return std::nullopt;
  if (const auto name = hw.object_name(*dev); name && hidden(*name)) return std::nullopt;
  const auto uid = hw.device_uid(*dev);
  if (!uid) return std::nullopt;
  return std::string(kIdPrefix) + *uid;
}

}  // namespace live

}  // namespace movrel_desktop_lib::capture::mac::inputs
