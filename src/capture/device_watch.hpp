#pragma once
// Notifications of the audio hardware layer that the capture workers follow: the default devices,
// the process list, a restart of the audio service, and a microphone's nominal sample rate. The
// listener procedures run on the layer's notification threads and only send on a channel or set
// a flag. A listener whose removal is refused keeps its context for the rest of the process, so a
// notification that still arrives finds it intact.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::mac::device_watch); the folder says it serves both sources.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/timing.hpp"
#include "capture/restart.hpp"
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::capture::mac::device_watch {

namespace ca = platform::coreaudio;
inline constexpr std::string_view kLogTarget = "movrel_desktop_lib::capture::mac::device_watch";

ca::PropertyAddress address_of(restart::WatchEvent e);

ca::Status on_change(ca::ObjectId object, std::uint32_t count, const ca::PropertyAddress* addresses, void* client);
// The client data is a std::shared_ptr<std::atomic<bool>>; the flag is set to true.
ca::Status on_flag(ca::ObjectId object, std::uint32_t count, const ca::PropertyAddress* addresses, void* client);

class DeviceWatch {
 public:
  DeviceWatch(std::shared_ptr<ca::AudioHardware> hw, const std::vector<restart::WatchEvent>& events);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // One poll of a worker: waits up to restart::kPollStep for a change, then hands `note` each
  // change that came (in order). With nothing watched, the poll step just passes.
  void poll(base::timing::Timing& t, const std::function<void(restart::WatchEvent)>& note);

  struct Context {
    base::Sender<restart::WatchEvent> tx;
    restart::WatchEvent event;
  };

 private:
  using Channel = base::Channel<restart::WatchEvent>;
  DeviceWatch(std::shared_ptr<ca::AudioHardware> hw, const std::vector<restart::WatchEvent>& events,
              std::pair<base::Sender<restart::WatchEvent>, base::Receiver<restart::WatchEvent>> channel);

  std::shared_ptr<ca::AudioHardware> hw_;
  base::Receiver<restart::WatchEvent> rx_;
  std::vector<std::pair<restart::WatchEvent, Context*>> registered_;
};

// A watch on one device's nominal sample rate.
class RateListener {
 public:
  static std::unique_ptr<RateListener> create(std::shared_ptr<ca::AudioHardware> hw, std::string_view uid,
                                              std::uint32_t opened_rate);
  ~RateListener();
  RateListener(const RateListener&) = delete;
  RateListener& operator=(const RateListener&) = delete;

  // True once per change notice, when the device's rate now differs from the opened rate.
  bool really_changed();

 private:
  RateListener() = default;
  std::shared_ptr<ca::AudioHardware> hw_;
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<std::atomic<bool>>* client_ = nullptr;
  ca::ObjectId device_ = ca::kNoObject;
  std::uint32_t opened_rate_ = 0;
};

}  // namespace movrel_desktop_lib::capture::mac::device_watch
