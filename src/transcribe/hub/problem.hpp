#pragma once
// The last problem of device transcription, as the settings window shows it.
#include <cstdint>
#include <string_view>

namespace movrel_desktop_lib::transcribe {

enum class Problem : std::uint8_t {
  DownloadFailed, ModelMismatch, NoSpace, LoadFailed, Refused, FoundGone, FoundChanged, FoundTooSlow,
  FoundCheckFailed, FoundFailed, FoundNotAllowed,
};

// "download_failed", "model_mismatch", …
std::string_view name(Problem problem);
// "DownloadFailed", "ModelMismatch", … for log lines.
std::string_view debug_name(Problem problem);
// The problems about a found model, which a new download leaves in place.
bool about_found_model(Problem problem);

}  // namespace movrel_desktop_lib::transcribe
