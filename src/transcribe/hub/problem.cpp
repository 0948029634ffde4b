#include "transcribe/hub/problem.hpp"

#include <array>

namespace movrel_desktop_lib::transcribe {

namespace {
constexpr std::array<std::string_view, 11> kNames{
    "download_failed", "model_mismatch", "no_space", "load_failed", "refused", "found_gone",
    "found_changed", "found_too_slow", "found_check_failed", "found_failed", "found_not_allowed",
};
constexpr std::array<std::string_view, 11> kDebugNames{
    "DownloadFailed", "ModelMismatch", "NoSpace", "LoadFailed", "Refused", "FoundGone",
    "FoundChanged", "FoundTooSlow", "FoundCheckFailed", "FoundFailed", "FoundNotAllowed",
};
}  // namespace

std::string_view name(Problem problem) { return kNames[static_cast<std::size_t>(problem)]; }
std::string_view debug_name(Problem problem) { return kDebugNames[static_cast<std::size_t>(problem)]; }
bool about_found_model(Problem problem) { return problem >= Problem::FoundGone; }

}  // namespace movrel_desktop_lib::transcribe
