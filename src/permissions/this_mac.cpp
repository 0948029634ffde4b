#include "permissions/this_mac.hpp"

#include <cmath>
#include <thread>

#include "base/log.hpp"
#include "firstrun/player.hpp"

namespace movrel_desktop_lib::permissions::mac {

namespace {
constexpr std::string_view kMacTarget = "movrel_desktop_lib::permissions::mac";
}  // namespace

bool chunk_heard(const std::vector<float>& samples) {
  for (float s : samples)
    if (std::fabs(s) > kHeardLevel) return true;
  return false;
}

ThisMac::ThisMac(System system, std::unique_ptr<capture::CallSource> source, std::optional<std::filesystem::path> chime,
                 Player player, Sleep sleep)
    : system_(std::move(system)),
      source_(std::move(source)), chime_(std::move(chime)), player_(std::move(player)), sleep_(std::move(sleep)) {
  if (!player_) {
    player_ = [player = std::make_shared<firstrun::CommandPlayer>()](const std::filesystem::path& p) {
      firstrun::spawn_player(*player, p);
    };
  }
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

bool ThisMac::start_tap() {
  if (!source_) {
    base::log::info(kMacTarget, "the call audio request tap did not start: {}",
                    capture::CaptureError::not_supported("call audio capture").message());
    return false;
  }
  auto started = source_->start(capture::CallTarget::whole_system(), [heard = heard_](pieces::PcmChunk chunk) {
    if (chunk_heard(chunk.samples)) heard->store(true);
  });
  if (!started) {
    base::log::info(kMacTarget, "the call audio request tap did not start: {}", started.error().message());
    return false;
  }
  return true;
}

void ThisMac::play_sound() {
  if (!chime_) {
    base::log::info(kMacTarget, "the call audio request has no test sound to play");
    return;
  }
  player_(*chime_);
}

bool ThisMac::heard() const { return heard_->load(); }

void ThisMac::stop_tap() {
  if (source_) source_->stop();
}

PermState ThisMac::system_state() { return status(system_, Permission::CallAudio); }

void ThisMac::sleep(std::chrono::milliseconds duration) { sleep_(duration); }

base::rt::Task<PermState> ask_call_audio_on_this_mac(Wiring wiring, std::optional<std::filesystem::path> chime,
                                                     AskMode mode) {
  auto answers = wiring.system;
  auto job = [wiring = std::move(wiring), chime = std::move(chime), mode] {
    ThisMac system(wiring.system, wiring.make_source ? wiring.make_source() : nullptr, chime, wiring.player,
                   wiring.sleep);
    return ask_call_audio(system, ASK_FLAGS, mode);
  };
  try {
    co_return co_await base::rt::run_blocking(std::move(job));
  } catch (...) {
  }
  co_return call_audio_state(status(answers, Permission::CallAudio));
}

}  // namespace movrel_desktop_lib::permissions::mac
