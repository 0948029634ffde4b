#pragma once
// What a found speech model is, from its names, header bytes or configuration text alone: its
// family (Whisper of a size, English-only or distilled, or a named family such as Parakeet), weight
// variant, storage format and runtime, and whether calls can use it (English, or Arabic and
// English) or why not. Pure functions: nothing here touches the file system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"

namespace movrel_desktop_lib::transcribe::found::classify {

enum class Format : std::uint8_t { WhisperCpp, Whisperkit, FasterWhisper, Pytorch, Transformers, CoreMl };
enum class Provider : std::uint8_t { WhisperCpp, Whisperkit, Fluidaudio };
enum class Serves : std::uint8_t { ArabicAndEnglish, English };
enum class Reason : std::uint8_t {
  TooSmall, OlderVersion, LiveOnly, Format, Unsupported, Turbo, NotOfficial, Incomplete, CheckFailed, TooSlow,
  CouldNotRun, Unreadable,
};
enum class Size : std::uint8_t { Tiny, Base, Small, Medium, Large, LargeV1, LargeV2, LargeV3, LargeV3Turbo, Unknown };

struct Whisper {
  bool english_only = false;
  bool distilled = false;
  Size size = Size::Unknown;
  bool operator==(const Whisper&) const = default;
};
struct Named {
  std::string name;  // as found, not lower-cased
  bool operator==(const Named&) const = default;
};

struct Family {
  std::variant<Whisper, Named> kind;
  // "Whisper large-v3", "Whisper small.en", "Distil-Whisper large-v3", "Parakeet TDT 0.6B v3".
  std::string display() const;
  bool operator==(const Family&) const = default;
};

// The fields of a whisper.cpp file header that classification reads.
struct GgmlHeader {
  std::uint32_t vocab = 0;
  std::uint32_t encoder_layers = 0;
  std::uint32_t decoder_layers = 0;
  std::uint32_t mel_bins = 0;
  std::uint32_t weight_type = 0;
};
inline constexpr std::uint32_t kGgmlMagic = 0x67676D6C;  // "lmgg" on disk
inline constexpr std::size_t kGgmlHeaderBytes = 48;
// The header of the first 48 bytes of a file, when they begin with the magic.
std::optional<GgmlHeader> read_ggml_header(std::string_view head);

using Judgement = std::variant<Serves, Reason>;
Judgement judge(const Family& family, Format format);

// "q5_0" for 8 or 2008 (the thousands carry the quantisation version); "type 5" for unknown types.
std::string variant_of(std::uint32_t weight_type);
Family family_of_ggml(const GgmlHeader& header, std::string_view file_name);
std::optional<Family> family_of_name(std::string_view name);
std::optional<Family> family_of_config(std::string_view config_json);
std::optional<Family> openai_whisper_checkpoint(std::string_view file_name);
std::string parakeet_display(std::string_view name);
// The runtime of a format: whisper_cpp, whisperkit, fluidaudio (core_ml); none for the rest.
std::optional<Provider> provider_of(Format format);

// Lower-case snake_case wire names; Format and Serves also read back strictly.
std::string_view name(Format v);
std::string_view name(Provider v);
std::string_view name(Serves v);
std::string_view name(Reason v);
Format format_from_json(const base::json::Value& v);
Serves serves_from_json(const base::json::Value& v);

}  // namespace movrel_desktop_lib::transcribe::found::classify
