#pragma once
// The computer's microphones as the settings list them, and the ids that name them:
// "coreaudio:" followed by the device's UID. Devices without input channels and the program's own
// aggregate device (which carries the recorded call audio) are never offered.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::mac::inputs); the folder says which source the file belongs to.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/source.hpp"
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::capture::mac::inputs {

namespace ca = platform::coreaudio;

inline constexpr std::string_view kIdPrefix = "coreaudio:";

struct ProbedDevice {
  std::string uid;
  std::string name;  // empty when it cannot be read
  std::uint32_t input_channels = 0;
  bool operator==(const ProbedDevice&) const = default;
};

using IsHidden = std::function<bool(std::string_view name)>;

// Sum of the channel counts of the buffers that lie wholly within the data (saturating).
std::uint32_t input_channels_of(std::span<const std::byte> buffer_list);

namespace live {
std::optional<ProbedDevice> probe(ca::AudioHardware& hw, ca::ObjectId device);
std::optional<std::string> default_uid(ca::AudioHardware& hw);
std::vector<InputDevice> input_devices(ca::AudioHardware& hw, const IsHidden& hidden);
std::optional<std::string> default_input_id(ca::AudioHardware& hw, const IsHidden& hidden);
}  // namespace live

}  // namespace movrel_desktop_lib::capture::mac::inputs
