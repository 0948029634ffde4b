#include "transcribe/gate/gate.hpp"

#include <array>

#include "platform/sysinfo/machine.hpp"

namespace movrel_desktop_lib::transcribe::gate {

std::string_view name(Unable unable) {
  static constexpr std::array<std::string_view, 6> kNames{
      "needs_apple_silicon", "needs_memory", "needs_newer_processor", "not_supported", "too_slow", "test_failed",
  };
  return kNames[static_cast<std::size_t>(unable)];
}

Facts this_computer() {
  return Facts{
      .memory = platform::sysinfo::memory_bytes(),
      .os = Os::Other,
      .intel_mac = false,
      .processor_ok = platform::sysinfo::has_speech_features(),
  };
}

std::optional<Unable> unable_by_facts(const Facts& facts) {
  if (facts.os != Os::Macos && facts.os != Os::Windows) return Unable::NotSupported;
  if (facts.os == Os::Macos && facts.intel_mac) return Unable::NeedsAppleSilicon;
  if (!facts.processor_ok) return Unable::NeedsNewerProcessor;
  if (facts.memory < kMemoryNeeded) return Unable::NeedsMemory;
  return std::nullopt;
}

std::optional<Unable> unable(const Facts& facts, const std::vector<speed::SpeedResult>& speeds,
                             std::string_view catalogue_sha256) {
  if (auto by_facts = unable_by_facts(facts)) return by_facts;
  const auto result = speed::current(speeds, catalogue_sha256);
  if (!result) return std::nullopt;
  if (result->could_not_run) return Unable::TestFailed;
  if (!result->passed) return Unable::TooSlow;
  return std::nullopt;
}

}  // namespace movrel_desktop_lib::transcribe::gate
