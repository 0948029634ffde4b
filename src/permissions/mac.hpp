#pragma once
// The system's own answers about the permissions, with no proof by hearing applied.
#include <memory>
#include <mutex>
#include <optional>

#include "base/oneshot.hpp"
#include "permissions/permissions.hpp"
#include "platform/accessibility/accessibility.hpp"
#include "platform/avcapture/avcapture.hpp"
#include "platform/tcc/tcc.hpp"

namespace movrel_desktop_lib::permissions::mac {

namespace preflight_symbol {

// The call-audio preflight function, looked up once; concurrent first callers wait for the lookup,
// and a failed lookup is never tried again.
class Symbol {
 public:
  explicit Symbol(std::shared_ptr<platform::tcc::Framework> framework) : framework_(std::move(framework)) {}
  const std::optional<platform::tcc::PreflightFn>& get();

 private:
  std::shared_ptr<platform::tcc::Framework> framework_;
  std::once_flag once_;
  std::optional<platform::tcc::PreflightFn> fn_;
};

}  // namespace preflight_symbol

// Where the system's answers come from. Copies share the same facilities (and the one lookup).
struct System {
  std::shared_ptr<platform::avcapture::CaptureAuthorization> authorization;
  std::shared_ptr<platform::accessibility::Trust> trust;
  std::shared_ptr<preflight_symbol::Symbol> preflight;

  // This computer's facilities. Linux has none of them: simulated ones that allow everything.
  static System this_computer();
  // The preflight looked up in `framework`, the other facilities as given.
  static System with(std::shared_ptr<platform::avcapture::CaptureAuthorization> authorization,
                     std::shared_ptr<platform::accessibility::Trust> trust,
                     std::shared_ptr<platform::tcc::Framework> framework);
};

// The privacy service name the preflight is asked about.
inline constexpr std::string_view kAudioCaptureService = "kTCCServiceAudioCapture";

// Maps the preflight's raw answer (compared as an unsigned number): 0 Granted, 1 Denied,
// 2 NotDetermined, anything else Unknown.
PermState preflight_state(std::int32_t answer);

// Call audio through `symbol` (Unknown when it was not found).
PermState call_audio_status(preflight_symbol::Symbol& symbol);

PermState status(const System& system, Permission permission);

// Asks the system for microphone access. The user's answer (true: allowed) arrives once on the
// receiver; none when the request itself raised.
std::optional<base::oneshot::Receiver<bool>> start_mic_request(const System& system);

// Asks for accessibility with the system's prompt, then reads the trust again.
PermState ask_accessibility(const System& system);

}  // namespace movrel_desktop_lib::permissions::mac
