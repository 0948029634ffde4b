#pragma once
// The whole program behind main(). This build carries no speech runtime: it answers a version
// query, and every other invocation with the fixed line that tells the main program why. It keeps
// no state and never reads its input.
#include <iosfwd>
#include <span>
#include <string_view>

namespace movrel_coreml {

inline constexpr std::string_view kVersionLine = "movrel-coreml 1 (not supported on this Mac)";
inline constexpr std::string_view kNotSupportedLine = R"({"error":"not_supported","message":"needs an Apple Silicon Mac"})";

inline constexpr int kExitDone = 0;
inline constexpr int kExitNotSupported = 3;

// `args` excludes the program's name.
int run(std::span<const std::string_view> args, std::ostream& out);

}  // namespace movrel_coreml
