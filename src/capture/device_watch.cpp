#include "capture/device_watch.hpp"

#include <cmath>
#include <limits>

#include "base/log.hpp"

namespace movrel_desktop_lib::capture::mac::device_watch {

using restart::WatchEvent;

ca::PropertyAddress address_of(WatchEvent e) {
  switch (e) {
    case WatchEvent::DefaultOutput: return {ca::selector::kDefaultOutputDevice};
    case WatchEvent::DefaultInput: return {ca::selector::kDefaultInputDevice};
    case WatchEvent::Processes: return {ca::selector::kProcessObjectList};
    case WatchEvent::ServiceRestarted: return {ca::selector::kServiceRestarted};
  }
  return {ca::selector::kDefaultOutputDevice};
}

ca::Status on_change(ca::ObjectId, std::uint32_t, const ca::PropertyAddress*, void* client) {
  if (client != nullptr) {
    auto* ctx = static_cast<DeviceWatch::Context*>(client);
    (void)ctx->tx.try_send(WatchEvent(ctx->event));  // unbounded: fails only once the watch is gone
  }
  return 0;
}

ca::Status on_flag(ca::ObjectId, std::uint32_t, const ca::PropertyAddress*, void* client) {
  if (client != nullptr) (*static_cast<std::shared_ptr<std::atomic<bool>>*>(client))->store(true);
  return 0;
}

DeviceWatch::DeviceWatch(std::shared_ptr<ca::AudioHardware> hw, const std::vector<WatchEvent>& events)
    : DeviceWatch(std::move(hw), events, Channel::unbounded()) {}

DeviceWatch::DeviceWatch(std::shared_ptr<ca::AudioHardware> hw, const std::vector<WatchEvent>& events,
                         std::pair<base::Sender<WatchEvent>, base::Receiver<WatchEvent>> channel)
    : hw_(std::move(hw)), rx_(std::move(channel.second)) {
  const auto& tx = channel.first;
  for (const auto e : events) {
    auto* ctx = new Context{tx, e};
    const ca::Status st = hw_->add_property_listener(ca::kSystemObject, address_of(e), &on_change, ctx);
    if (st != 0) {
      base::log::warn(kLogTarget, "cannot watch {}: {}", restart::debug_text(e), ca::status_text(st));
      delete ctx;
      continue;
    }
    registered_.emplace_back(e, ctx);
  }
  // The creating sender goes here, so the channel reports "all senders gone" once every context is released.
}

void DeviceWatch::poll(base::timing::Timing& t, const std::function<void(WatchEvent)>& note) {
  auto got = rx_.recv_for(restart::kPollStep, t);
  if (!got) {
    if (got.error() == base::RecvError::closed) t.sleep_ms(static_cast<std::uint64_t>(restart::kPollStep.count()));
    return;
  }
  note(*got);
  for (auto more = rx_.try_recv(); more; more = rx_.try_recv()) note(*more);
}

DeviceWatch::~DeviceWatch() {
  for (auto& [e, ctx] : registered_) {
    const ca::Status st = hw_->remove_property_listener(ca::kSystemObject, address_of(e), &on_change, ctx);
    if (st != 0) {
      base::log::warn(kLogTarget, "cannot stop watching {}: {}", restart::debug_text(e), ca::status_text(st));
      continue;  // kept on purpose: a late notification may still find it
    }
    delete ctx;
  }
}

namespace {
const ca::PropertyAddress kNominalRate{ca::selector::kNominalSampleRate, ca::Scope::Global, 0};
}

std::unique_ptr<RateListener> RateListener::create(std::shared_ptr<ca::AudioHardware> hw, std::string_view uid,
                                                   std::uint32_t opened_rate) {
  const auto device = hw->translate_uid_to_device(uid);
  if (!device || *device == ca::kNoObject) return nullptr;
  std::unique_ptr<RateListener> l(new RateListener());
  l->hw_ = std::move(hw);
  l->flag_ = std::make_shared<std::atomic<bool>>(false);
  l->client_ = new std::shared_ptr<std::atomic<bool>>(l->flag_);
  l->device_ = *device;
  l->opened_rate_ = opened_rate;
  const ca::Status st = l->hw_->add_property_listener(l->device_, kNominalRate, &on_flag, l->client_);
  if (st != 0) {
    base::log::warn(kLogTarget, "cannot watch the microphone's sample rate: {}", ca::status_text(st));
    delete l->client_;
    l->client_ = nullptr;
    return nullptr;
  }
  return l;
}

RateListener::~RateListener() {
  if (client_ == nullptr) return;
  const ca::Status st = hw_->remove_property_listener(device_, kNominalRate, &on_flag, client_);
  if (st != 0) {
    base::log::warn(kLogTarget, "cannot stop watching the microphone's sample rate: {}", ca::status_text(st));
    return;  // the client data stays allocated for good
  }
  delete client_;
}

bool RateListener::really_changed() {
  if (!flag_->exchange(false)) return false;
  const auto rate = hw_->nominal_sample_rate(device_);
  if (!rate || !std::isfinite(*rate) || *rate <= 0) return false;
  const double r = std::round(*rate);
  const auto now = r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                       ? std::numeric_limits<std::uint32_t>::max()
                       : static_cast<std::uint32_t>(r);
  if (now == opened_rate_) return false;
  base::log::info(kLogTarget, "microphone: the device's rate is now {} Hz, the stream was opened at {} Hz", now,
                  opened_rate_);
  return true;
}

}  // namespace movrel_desktop_lib::capture::mac::device_watch
