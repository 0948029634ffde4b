#pragma once
// Whether this computer may run speech models at all, and why not. The facts are read once per
// process; the answer then changes only with the catalogue model's speed result.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "transcribe/model/catalogue.hpp"
#include "transcribe/speed/speed.hpp"

namespace movrel_desktop_lib::transcribe::gate {

enum class Os : std::uint8_t { Macos, Windows, Other };

struct Facts {
  std::uint64_t memory = 0;  // bytes; 0 when unknown
  Os os = Os::Other;
  bool intel_mac = false;
  bool processor_ok = false;
};

enum class Unable : std::uint8_t {
  NeedsAppleSilicon, NeedsMemory, NeedsNewerProcessor, NotSupported, TooSlow, TestFailed,
};

// 15.5 GiB: a computer with exactly this much passes.
inline constexpr std::uint64_t kMemoryNeeded = 31ULL << 29;

// "needs_apple_silicon", "needs_memory", …
std::string_view name(Unable unable);

// This build's facts. The operating system here is neither macOS nor Windows, so the gate answers
// not_supported whatever the hardware: device transcription cannot run on this build.
Facts this_computer();

// Why the facts alone rule this computer out, checked in a fixed order; none when they do not.
std::optional<Unable> unable_by_facts(const Facts& facts);
// The facts, then the current speed result among `speeds` of the catalogue model with that digest.
std::optional<Unable> unable(const Facts& facts, const std::vector<speed::SpeedResult>& speeds,
                             std::string_view catalogue_sha256 = model::kDownload.sha256);

}  // namespace movrel_desktop_lib::transcribe::gate
