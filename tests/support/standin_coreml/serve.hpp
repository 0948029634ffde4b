#pragma once
// The helper's side of the line protocol, as a working helper speaks it: one JSON object per line on each standard stream.
// Standard output carries nothing but JSON lines; diagnostics go to standard error.
#include <expected>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/standin_coreml/runtime.hpp"

namespace standin_coreml {

// Exit statuses.
inline constexpr int kExitDone = 0;          // input ended after serving
inline constexpr int kExitLoadFailed = 1;    // the model did not load (the first line says why)
inline constexpr int kExitBadArguments = 2;  // not a serve command line

// The arguments after the program's name, "serve" first.
std::expected<ServeArgs, Failure> parse_serve_args(std::span<const std::string_view> args);

// Raw little-endian 32-bit floats, no header.
std::expected<std::vector<float>, Failure> read_audio(const std::string& path);

// One compact JSON object (no line feed): {"error":..,"message":..}, with "id" first when given.
std::string failure_line(const Failure& failure, const std::optional<std::uint64_t>& id = std::nullopt);

// The answer line for one request line (no line feed).
std::string answer(std::string_view request, SpeechRuntime& runtime, std::ostream& diagnostics);

// Loads the model, writes the ready line (or the failure line), then answers each input line until
// the input ends. Returns the exit status.
int serve(const ServeArgs& args, const Loader& load, std::istream& in, std::ostream& out, std::ostream& diagnostics);

}  // namespace standin_coreml
