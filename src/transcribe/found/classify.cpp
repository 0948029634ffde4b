#include "transcribe/found/classify.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::found::classify {

namespace {

constexpr std::array<std::string_view, 6> kFormats{"whisper_cpp", "whisperkit", "faster_whisper",
                                                   "pytorch",     "transformers", "core_ml"};
constexpr std::array<std::string_view, 3> kProviders{"whisper_cpp", "whisperkit", "fluidaudio"};
constexpr std::array<std::string_view, 2> kServes{"arabic_and_english", "english"};
constexpr std::array<std::string_view, 12> kReasons{"too_small",     "older_version", "live_only",  "format",
                                                    "unsupported",   "turbo",         "not_official", "incomplete",
                                                    "check_failed",  "too_slow",      "could_not_run", "unreadable"};
constexpr std::array<std::string_view, 9> kSizes{"tiny",  "base",     "small",    "medium",        "large",
                                                 "large-v1", "large-v2", "large-v3", "large-v3 turbo"};
constexpr std::uint32_t kEnglishVocab = 51864;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

template <class E, std::size_t N>
E read_enum(const base::json::Value& v, const std::array<std::string_view, N>& names, std::string_view what) {
  if (!v.is_string()) base::json::wrong_type(v, what);
  std::array<E, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = static_cast<E>(i);
  return base::json::get_enum<E>(v, names, values);
}

// Size by encoder layers, shared by the header and the configuration readers; `large_for_80`
// decides a 32-layer model with 80 mel bins.
Whisper by_layers(std::int64_t enc, std::int64_t dec, bool mel128, bool english, Size large_for_80,
                  bool distil_name) {
  Whisper w{english, false, Size::Unknown};
  switch (enc) {
    case 4: w.size = Size::Tiny; break;
    case 6: w.size = Size::Base; break;
    case 12: w.size = Size::Small; break;
    case 24:
      w.size = Size::Medium;
      w.distilled = dec < 24;
      break;
    case 32:
      if (mel128) {
        w.size = dec == 4 ? Size::LargeV3Turbo : Size::LargeV3;
        w.distilled = dec != 4 && dec != 32;
      } else {
        w.size = large_for_80;
        w.distilled = distil_name || dec < 32;
      }
      break;
    default: break;
  }
  return w;
}

}  // namespace

std::string_view name(Format v) { return kFormats[static_cast<std::size_t>(v)]; }
std::string_view name(Provider v) { return kProviders[static_cast<std::size_t>(v)]; }
std::string_view name(Serves v) { return kServes[static_cast<std::size_t>(v)]; }
std::string_view name(Reason v) { return kReasons[static_cast<std::size_t>(v)]; }
Format format_from_json(const base::json::Value& v) { return read_enum<Format>(v, kFormats, "enum Format"); }
Serves serves_from_json(const base::json::Value& v) { return read_enum<Serves>(v, kServes, "enum Serves"); }

std::optional<Provider> provider_of(Format format) {
  switch (format) {
    case Format::WhisperCpp: return Provider::WhisperCpp;
    case Format::Whisperkit: return Provider::Whisperkit;
    case Format::CoreMl: return Provider::Fluidaudio;
    default: return std::nullopt;
  }
}

std::optional<GgmlHeader> read_ggml_header(std::string_view head) {
  if (head.size() < kGgmlHeaderBytes || le32(head.data()) != kGgmlMagic) return std::nullopt;
  const char* p = head.data();
  return GgmlHeader{le32(p + 4), le32(p + 20), le32(p + 36), le32(p + 40), le32(p + 44)};
}

std::string Family::display() const {
  if (const auto* n = std::get_if<Named>(&kind)) return parakeet_display(n->name);
  const auto& w = std::get<Whisper>(kind);
  const std::string_view who = w.distilled ? "Distil-Whisper" : "Whisper";
  if (w.size == Size::Unknown) return std::string(who);
  return fmt::format("{} {}{}", who, kSizes[static_cast<std::size_t>(w.size)], w.english_only ? ".en" : "");
}

Judgement judge(const Family& family, Format format) {
  if (format == Format::FasterWhisper || format == Format::Pytorch || format == Format::Transformers) {
    return Reason::Format;
  }
  if (const auto* w = std::get_if<Whisper>(&family.kind)) {
    if (w->distilled) return Reason::TooSmall;
    switch (w->size) {
      case Size::Tiny:
      case Size::Base:
      case Size::Small:
      case Size::Medium: return Reason::TooSmall;
      case Size::Large:
      case Size::LargeV1:
      case Size::LargeV2: return Reason::OlderVersion;
      case Size::LargeV3:
        if (format == Format::WhisperCpp || format == Format::Whisperkit) {
          return w->english_only ? Serves::English : Serves::ArabicAndEnglish;
        }
        return Reason::Format;
      case Size::LargeV3Turbo:
        if (format == Format::WhisperCpp) return Reason::Turbo;
        if (format == Format::Whisperkit) return Serves::English;
        return Reason::Format;
      case Size::Unknown: return Reason::Unsupported;
    }
  }
  const std::string n = base::text::ascii_lower(std::get<Named>(family.kind).name);
  if (has(n, "eou") || has(n, "streaming")) return Reason::LiveOnly;
  if (format != Format::CoreMl) return Reason::Format;
  if (!has(n, "tdt-0.6b-v2") && !has(n, "tdt-0.6b-v3")) return Reason::Unsupported;
  if (has(n, "ctc")) return Reason::Unsupported;
  return Serves::English;
}

std::string variant_of(std::uint32_t weight_type) {
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 12> kTypes{{
      {0, "f32"}, {1, "f16"}, {2, "q4_0"}, {3, "q4_1"}, {7, "q8_0"}, {8, "q5_0"},
      {9, "q5_1"}, {10, "q2_k"}, {11, "q3_k"}, {12, "q4_k"}, {13, "q5_k"}, {14, "q6_k"},
  }};
  const std::uint32_t t = weight_type % 1000;
  for (const auto& [k, v] : kTypes) {
    if (k == t) return std::string(v);
  }
  return fmt::format("type {}", t);
}

Family family_of_ggml(const GgmlHeader& h, std::string_view file_name) {
  const std::string n = base::text::ascii_lower(file_name);
  const Size large = has(n, "large-v2") ? Size::LargeV2 : has(n, "large-v1") ? Size::LargeV1 : Size::Large;
  return {by_layers(h.encoder_layers, h.decoder_layers, h.mel_bins == 128, h.vocab == kEnglishVocab, large,
                    has(n, "distil"))};
}

std::optional<Family> family_of_name(std::string_view name) {
  const std::string n = base::text::ascii_lower(name);
  if (has(n, "parakeet")) return Family{Named{std::string(name)}};
  const bool turbo = has(n, "turbo") || has(n, "v20240930");
  const bool v3 = has(n, "large-v3") || has(n, "large_v3") || has(n, "largev3");
  Whisper w{has(n, ".en"), has(n, "distil"), Size::Unknown};
  if (v3) {
    w.size = turbo ? Size::LargeV3Turbo : Size::LargeV3;
  } else if (turbo) {
    w.size = Size::LargeV3Turbo;
  } else {
    static constexpr std::array<std::pair<std::string_view, Size>, 9> kNames{{
        {"large-v2", Size::LargeV2}, {"large_v2", Size::LargeV2}, {"large-v1", Size::LargeV1},
        {"large_v1", Size::LargeV1}, {"large", Size::Large},       {"medium", Size::Medium},
        {"small", Size::Small},      {"base", Size::Base},         {"tiny", Size::Tiny},
    }};
    bool found = false;
    for (const auto& [part, size] : kNames) {
      if (has(n, part)) {
        w.size = size;
        found = true;
        break;
      }
    }
    if (!found && !has(n, "whisper")) return std::nullopt;
  }
  return Family{w};
}

std::optional<Family> family_of_config(std::string_view config_json) {
  const auto parsed = base::json::Value::parse(config_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto mt = parsed.find("model_type");
  bool whisper = mt != parsed.end() && mt->is_string() && mt->get_ref<const std::string&>() == "whisper";
  if (!whisper) {
    const auto arch = parsed.find("architectures");
    if (arch != parsed.end() && arch->is_array()) {
      for (const auto& a : *arch) {
        if (a.is_string() && a.get_ref<const std::string&>().starts_with("Whisper")) whisper = true;
      }
    }
  }
  if (!whisper) return std::nullopt;
  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_number_integer()) return std::nullopt;
    return it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX ? INT64_MAX : it->get<std::int64_t>();
  };
  const auto enc = integer("encoder_layers");
  const auto dec = integer("decoder_layers");
  if (!enc || !dec) return std::nullopt;
  return Family{by_layers(*enc, *dec, integer("num_mel_bins") == 128, integer("vocab_size") == kEnglishVocab,
                          Size::Large, false)};
}

std::optional<Family> openai_whisper_checkpoint(std::string_view file_name) {
  static constexpr std::array<std::string_view, 14> kStems{
      "tiny",  "tiny.en",  "base",     "base.en",  "small",    "small.en",       "medium",
      "medium.en", "large", "large-v1", "large-v2", "large-v3", "large-v3-turbo", "turbo"};
  if (!file_name.ends_with(".pt")) return std::nullopt;
  const auto stem = file_name.substr(0, file_name.size() - 3);
  for (const auto s : kStems) {
    if (s == stem) return family_of_name(stem);
  }
  return std::nullopt;
}

std::string parakeet_display(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("-_", pos), name.size());
    std::string part = base::text::ascii_lower(name.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "tdt" || part == "ctc" || part == "eou" || part == "rnnt") {
      for (char& c : part) c = static_cast<char>(c - 'a' + 'A');
    } else if (part == "parakeet") {
      part = "Parakeet";
    } else if (part.size() > 1 && part.back() == 'b') {
      const std::string_view num(part.data(), part.size() - 1);
      char* end_ptr = nullptr;
      const std::string copy(num);
      std::strtod(copy.c_str(), &end_ptr);
      const bool decimal = num.find_first_not_of("0123456789.") == std::string_view::npos &&
                           end_ptr == copy.c_str() + copy.size();
      if (decimal) part.back() = 'B';
    }
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace movrel_desktop_lib::transcribe::found::classify
