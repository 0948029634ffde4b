#pragma once
// The whole program behind main(): the version query, the not-supported answer of a build without
// a speech runtime, and serving when a runtime is there.
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movrel_coreml {

inline constexpr std::string_view kVersionLine = "movrel-coreml 1 (not supported on this Mac)";
inline constexpr std::string_view kNotSupportedLine = R"({"error":"not_supported","message":"needs an Apple Silicon Mac"})";

// `args` excludes the program's name. `standin_script` is the value of MOVREL_COREML_STANDIN.
int run(std::span<const std::string_view> args, const std::optional<std::string>& standin_script, std::istream& in,
        std::ostream& out, std::ostream& diagnostics);

}  // namespace movrel_coreml
