#include "tray/visual.hpp"

#include <fmt/format.h>

namespace movrel_desktop_lib::tray::visual {

namespace {
constexpr std::uint8_t kMark = 0;
constexpr std::uint8_t kRedDot = 1;
constexpr std::uint8_t kPaused = 2;
constexpr std::uint8_t kAttention = 3;
}  // namespace

bool is_template(std::uint8_t image) { return image != kRedDot; }

std::string elapsed_text(std::uint64_t seconds) {
  const std::uint64_t s = seconds % 60;
  if (seconds < 3600) return fmt::format("{}:{:02}", seconds / 60, s);
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, s);
}

TrayVisual tray_visual(const snapshot::AppSnapshot& snap) {
  const locale::Locale lang = snap.locale;
  if (const auto* recording = std::get_if<snapshot::RecordingStatus>(&snap.status)) {
    const std::string time = elapsed_text(recording->elapsed_sec);
    const bool paused = recording->paused;
    return TrayVisual{
        .tooltip = locale::t(lang, paused ? "tray.tooltipPaused" : "tray.tooltipRecording", {{"time", time}}),
        // Only the macOS menu bar has room for text beside the icon.
        .title = snap.platform == api::types::Platform::Mac ? std::optional(time) : std::nullopt,
        .image = paused ? kPaused : kRedDot,
    };
  }
  if (!snap.attention.empty()) return TrayVisual{locale::t(lang, "tray.tooltipAttention"), std::nullopt, kAttention};
  if (snap.auto_paused) return TrayVisual{locale::t(lang, "tray.tooltip"), std::nullopt, kPaused};
  return TrayVisual{locale::t(lang, "tray.tooltip"), std::nullopt, kMark};
}

}  // namespace movrel_desktop_lib::tray::visual
