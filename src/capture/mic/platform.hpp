#pragma once
// The microphone's platform hooks on this platform: the program's own aggregate device is hidden,
// and a device's nominal rate is watched through a property listener.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::mac::mic); the folder says which source the file belongs to.
#include <memory>

#include "capture/mic/stream.hpp"
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::capture::mac::mic {

inline constexpr std::string_view kHiddenPrefix = "Movrel call audio";

class MacMic final : public stream_mic::MicPlatform {
 public:
  explicit MacMic(std::shared_ptr<platform::coreaudio::AudioHardware> hw) : hw_(std::move(hw)) {}
  bool is_hidden(std::string_view device_name) const override { return device_name.starts_with(kHiddenPrefix); }
  std::unique_ptr<stream_mic::RateWatch> rate_watch(const std::optional<std::string>& device_id,
                                                    std::uint32_t opened_rate) const override;

 private:
  std::shared_ptr<platform::coreaudio::AudioHardware> hw_;
};

}  // namespace movrel_desktop_lib::capture::mac::mic
