#include "capture/mic/platform.hpp"

#include "capture/device_watch.hpp"

namespace movrel_desktop_lib::capture::mac::mic {

namespace {
class ListenerWatch final : public stream_mic::RateWatch {
 public:
  explicit ListenerWatch(std::unique_ptr<device_watch::RateListener> l) : l_(std::move(l)) {}
  bool really_changed() override { return l_->really_changed(); }

 private:
  std::unique_ptr<device_watch::RateListener> l_;
};
}  // namespace

std::unique_ptr<stream_mic::RateWatch> MacMic::rate_watch(const std::optional<std::string>& device_id,
                                                         std::uint32_t opened_rate) const {
  if (!device_id) return nullptr;
  const auto colon = device_id->find(':');
  if (colon == std::string::npos) return nullptr;
  auto l = device_watch::RateListener::create(hw_, std::string_view(*device_id).substr(colon + 1), opened_rate);
  if (!l) return nullptr;
  return std::make_unique<ListenerWatch>(std::move(l));
}

}  // namespace movrel_desktop_lib::capture::mac::mic
