#pragma once
// The log targets of the hub's records, named once for all the files that write them.
#include <string_view>

namespace movrel_desktop_lib::transcribe {

inline constexpr std::string_view kLog = "movrel_desktop_lib::transcribe";
inline constexpr std::string_view kJobsLog = "movrel_desktop_lib::transcribe::jobs";

}  // namespace movrel_desktop_lib::transcribe
