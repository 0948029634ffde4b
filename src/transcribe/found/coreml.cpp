#include "transcribe/found/coreml.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::found::coreml {

Required required(classify::Provider kind, std::string_view name) {
  switch (kind) {
    case classify::Provider::WhisperCpp: return {};
    case classify::Provider::Whisperkit: return {{"MelSpectrogram", "AudioEncoder", "TextDecoder"}, {}};
    case classify::Provider::Fluidaudio:
      return {{"Preprocessor", "Encoder", "Decoder", parakeet_version(name) == 3 ? "JointDecisionv3" : "JointDecision"},
              {"parakeet_vocab.json"}};
  }
  return {};
}

std::optional<int> parakeet_version(std::string_view name) {
  const std::string n = base::text::ascii_lower(name);
  if (n.find("0.6b-v3") != std::string::npos) return 3;
  if (n.find("0.6b-v2") != std::string::npos) return 2;
  return std::nullopt;
}

std::string fingerprint(std::string_view folder, std::span<const FileRecord> files) {
  std::vector<FileRecord> sorted(files.begin(), files.end());
  std::sort(sorted.begin(), sorted.end());
  std::string text = base::text::to_valid_utf8(folder);
  text += '\n';
  for (const auto& f : sorted) text += fmt::format("{}\t{}\t{}\n", f.name, f.bytes, f.modified_ms);
  return "coreml-" + base::crypto::hex(base::crypto::sha256(text));
}

}  // namespace movrel_desktop_lib::transcribe::found::coreml
