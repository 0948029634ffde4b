#include "platform/coreaudio/sim_state.hpp"

#include <algorithm>
#include <cmath>

namespace movrel_desktop_lib::platform::coreaudio {

using namespace sim_detail;

namespace {

class SimInputStream final : public stream::InputStream {
 public:
  SimInputStream(std::shared_ptr<SimWorld> world, State* state, std::uint64_t id)
      : world_(std::move(world)), s_(state), id_(id) {}
  ~SimInputStream() override;
  std::expected<void, stream::StreamError> play() override;

 private:
  std::shared_ptr<SimWorld> world_;  // keeps the state alive
  State* s_;
  std::uint64_t id_;
};

class SimStreamDevice final : public stream::Device {
 public:
  SimStreamDevice(std::shared_ptr<SimWorld> world, State* state, std::string uid)
      : world_(std::move(world)), s_(state), uid_(std::move(uid)) {}

  std::optional<stream::DeviceId> id() const override { return stream::DeviceId{std::string(stream::kHostName), uid_}; }

  std::expected<std::string, stream::StreamError> name() const override {
    if (auto f = s_->fault(Call::StreamDeviceName)) return std::unexpected(stream::StreamError{f->text});
    std::lock_guard lock(s_->mu);
    const auto* d = s_->device_by_uid(uid_);
    if (d == nullptr) {
      if (const auto* a = s_->aggregate_by_uid(uid_)) return a->description.value(aggregate_key::kName, std::string());
      return std::unexpected(stream::StreamError{"The requested device is no longer available."});
    }
    if (!d->setup.name) return std::unexpected(stream::StreamError{"the device's name cannot be read"});
    return *d->setup.name;
  }

  std::expected<stream::SupportedConfig, stream::StreamError> default_input_config() const override {
    if (auto f = s_->fault(Call::StreamDefaultInputConfig)) return std::unexpected(stream::StreamError{f->text});
    std::lock_guard lock(s_->mu);
    const auto* d = s_->device_by_uid(uid_);
    if (d == nullptr) {
      if (const auto* a = s_->aggregate_by_uid(uid_)) {
        bool readable = false;
        const double rate = aggregate_nominal(*s_, *a, readable);
        return stream::SupportedConfig{static_cast<std::uint16_t>(a->script.channels),
                                       static_cast<std::uint32_t>(std::lround(readable ? rate : 48'000.0)),
                                       stream::SampleFormat::F32};
      }
      return std::unexpected(stream::StreamError{"The requested device is no longer available."});
    }
    if (!d->setup.config_readable || d->setup.input_channels == 0) {
      return std::unexpected(stream::StreamError{"The requested stream type is not supported by the device."});
    }
    return stream::SupportedConfig{static_cast<std::uint16_t>(std::min<std::uint32_t>(d->setup.input_channels, 65'535)),
                                   static_cast<std::uint32_t>(std::lround(d->setup.nominal_rate)),
                                   d->setup.input_format};
  }

  std::expected<std::unique_ptr<stream::InputStream>, stream::StreamError> build_input_stream(
      const stream::StreamConfig& config, stream::SampleFormat format, stream::DataCallback data,
      stream::ErrorCallback error) const override {
    if (auto f = s_->fault(Call::StreamBuildInput)) return std::unexpected(stream::StreamError{f->text});
    std::lock_guard lock(s_->mu);
    if (s_->device_by_uid(uid_) == nullptr) {
      return std::unexpected(stream::StreamError{"The requested device is no longer available."});
    }
    const std::uint64_t id = s_->next_stream++;
    s_->streams.emplace(id, StreamRec{uid_, config, format, std::move(data), std::move(error), nullptr, 0, false});
    return std::make_unique<SimInputStream>(world_, s_, id);
  }

 private:
  std::shared_ptr<SimWorld> world_;
  State* s_;
  std::string uid_;
};

}  // namespace

namespace sim_detail {

std::unique_ptr<IoRunner> take_stream_runner(State& s, std::uint64_t id, bool erase) {
  std::lock_guard lock(s.mu);
  auto it = s.streams.find(id);
  if (it == s.streams.end()) return nullptr;
  auto runner = std::move(it->second.runner);
  if (erase) s.streams.erase(it);
  return runner;
}

}  // namespace sim_detail

// ---- stream::Host ----

std::shared_ptr<stream::Device> SimWorld::default_input() {
  if (s_->fault(Call::StreamDefaultInputDevice)) return nullptr;
  std::lock_guard lock(s_->mu);
  if (!s_->default_input) return nullptr;
  const auto* d = s_->device_by_uid(*s_->default_input);
  if ((d == nullptr || d->setup.input_channels == 0) && s_->aggregate_by_uid(*s_->default_input) == nullptr) {
    return nullptr;
  }
  return std::make_shared<SimStreamDevice>(shared_from_this(), s_.get(), *s_->default_input);
}

std::shared_ptr<stream::Device> SimWorld::find_device(const stream::DeviceId& id) {
  if (s_->fault(Call::StreamDeviceById)) return nullptr;
  if (id.host != stream::kHostName) return nullptr;
  std::lock_guard lock(s_->mu);
  const auto* d = s_->device_by_uid(id.id);
  if ((d == nullptr || d->setup.input_channels == 0) && s_->aggregate_by_uid(id.id) == nullptr) return nullptr;
  return std::make_shared<SimStreamDevice>(shared_from_this(), s_.get(), id.id);
}

namespace {

SimInputStream::~SimInputStream() {
  std::unique_ptr<IoRunner> runner = sim_detail::take_stream_runner(*s_, id_, true);
}

std::expected<void, stream::StreamError> SimInputStream::play() {
  State& s = *s_;
  if (auto f = s.fault(Call::StreamPlay)) return std::unexpected(stream::StreamError{f->text});
  std::lock_guard lock(s.mu);
  auto it = s.streams.find(id_);
  if (it == s.streams.end() || it->second.failed || s.device_by_uid(it->second.uid) == nullptr) {
    return std::unexpected(stream::StreamError{"The requested device is no longer available."});
  }
  if (!it->second.runner) {
    State* sp = &s;
    const std::uint64_t id = id_;
    it->second.runner = std::make_unique<IoRunner>(s.io_period_ms, [sp, id] { stream_tick(*sp, id); });
  }
  return {};
}

}  // namespace

}  // namespace movrel_desktop_lib::platform::coreaudio
