#include "permissions/mac.hpp"

namespace movrel_desktop_lib::permissions::mac {

namespace preflight_symbol {

const std::optional<platform::tcc::PreflightFn>& Symbol::get() {
  std::call_once(once_, [this] {
    if (framework_) fn_ = framework_->find_preflight();
  });
  return fn_;
}

}  // namespace preflight_symbol

System System::this_computer() {
  return with(std::make_shared<platform::avcapture::SimCaptureAuthorization>(),
              std::make_shared<platform::accessibility::SimTrust>(), std::make_shared<platform::tcc::SimFramework>(0));
}

System System::with(std::shared_ptr<platform::avcapture::CaptureAuthorization> authorization,
                    std::shared_ptr<platform::accessibility::Trust> trust,
                    std::shared_ptr<platform::tcc::Framework> framework) {
  return {std::move(authorization), std::move(trust),
          std::make_shared<preflight_symbol::Symbol>(std::move(framework))};
}

PermState preflight_state(std::int32_t answer) {
  switch (static_cast<std::uint32_t>(answer)) {
    case 0: return PermState::Granted;
    case 1: return PermState::Denied;
    case 2: return PermState::NotDetermined;
    default: return PermState::Unknown;
  }
}

PermState call_audio_status(preflight_symbol::Symbol& symbol) {
  const auto& fn = symbol.get();
  if (!fn) return PermState::Unknown;
  return preflight_state((*fn)(kAudioCaptureService));
}

namespace {

PermState microphone_status(platform::avcapture::CaptureAuthorization& authorization) {
  try {
    switch (authorization.audio_status()) {
      case platform::avcapture::kNotDetermined: return PermState::NotDetermined;
      case platform::avcapture::kRestricted:
      case platform::avcapture::kDenied: return PermState::Denied;
      case platform::avcapture::kAuthorized: return PermState::Granted;
      default: return PermState::Unknown;
    }
  } catch (...) {
    return PermState::Unknown;
  }
}

PermState trust_state(bool trusted) { return trusted ? PermState::Granted : PermState::Denied; }

}  // namespace

PermState status(const System& system, Permission permission) {
  switch (permission) {
    case Permission::Microphone: return microphone_status(*system.authorization);
    case Permission::CallAudio: return call_audio_status(*system.preflight);
    case Permission::Accessibility: return trust_state(accessibility_trusted(*system.trust));
  }
  return PermState::Unknown;
}

std::optional<base::oneshot::Receiver<bool>> start_mic_request(const System& system) {
  auto [tx, rx] = base::oneshot::channel<bool>();
  struct Slot {
    std::mutex mu;
    std::optional<base::oneshot::Sender<bool>> sender;
  };
  auto slot = std::make_shared<Slot>();
  slot->sender.emplace(std::move(tx));
  auto completion = [slot](bool allowed) {
    std::optional<base::oneshot::Sender<bool>> sender;
    {
      std::lock_guard lock(slot->mu);
      sender.swap(slot->sender);
    }
    if (sender) (void)sender->send(allowed);
  };
  try {
    system.authorization->request_audio_access(completion);
  } catch (...) {
    std::lock_guard lock(slot->mu);
    slot->sender.reset();
    return std::nullopt;
  }
  return std::move(rx);
}

PermState ask_accessibility(const System& system) {
  auto& trust = *system.trust;
  trust.is_trusted(true);
  return trust_state(trust.is_trusted(false));
}

}  // namespace movrel_desktop_lib::permissions::mac
