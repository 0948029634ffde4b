#include "transcribe/check/check.hpp"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::check {

namespace {

bool alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// What one character becomes before lower-casing: none (removed), a space, or a character.
std::optional<UChar32> rewrite(UChar32 c) {
  if (c >= 0x064B && c <= 0x0652) return std::nullopt;
  switch (c) {
    case 0x0027: case 0x0640: case 0x0670: case 0x2019: return std::nullopt;
    case 0x0622: case 0x0623: case 0x0625: case 0x0671: return 0x0627;
    case 0x0629: return 0x0647;
    case 0x0649: return 0x064A;
    default: break;
  }
  return alphanumeric(c) ? c : U' ';
}

std::uint32_t le(std::string_view b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// The first voice whose languages (the words after its name) include Arabic.
std::optional<std::string> arabic_voice(std::string_view listing) {
  std::istringstream lines{std::string(listing)};
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    std::istringstream words(line);
    std::string name, word;
    if (!(words >> name)) continue;
    while (words >> word) {
      if (word == "ar" || word.starts_with("ar_")) return name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string lowered;
  lowered.reserve(valid.size());
  const auto length = static_cast<std::int32_t>(valid.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(valid.data(), i, length, c);
    const auto r = rewrite(c < 0 ? 0xFFFD : c);
    if (!r) continue;
    if (*r == U' ') {
      lowered += ' ';
      continue;
    }
    // One character at a time, so no neighbour changes how a letter is lowered.
    icu::UnicodeString one(*r);
    one.toLower(icu::Locale::getRoot());
    one.toUTF8String(lowered);
  }
  std::vector<std::string> out;
  std::istringstream split(lowered);
  for (std::string w; split >> w;) out.push_back(std::move(w));
  return out;
}

double share_right(std::string_view expected, std::string_view heard) {
  const auto want = words(expected);
  if (want.empty()) return 1.0;
  const auto got = words(heard);
  // Longest common subsequence, one row at a time.
  std::vector<std::size_t> prev(got.size() + 1, 0), row(got.size() + 1, 0);
  for (const auto& w : want) {
    for (std::size_t j = 1; j <= got.size(); ++j) {
      row[j] = w == got[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
    std::swap(prev, row);
  }
  return static_cast<double>(prev[got.size()]) / static_cast<double>(want.size());
}

std::expected<std::vector<float>, std::string> system_speech(std::string_view text, api::types::Language language,
                                                             const std::filesystem::path& folder,
                                                             const platform::speech::Synthesiser& voice) {
  const bool arabic = language == api::types::Language::Ar;
  std::optional<std::string> chosen;
  if (arabic) {
    auto listing = voice.voices();
    if (!listing) return std::unexpected("say could not run: " + listing.error().message());
    chosen = arabic_voice(base::text::to_valid_utf8(*listing));
    if (!chosen) return std::unexpected(std::string("this Mac has no Arabic voice"));
  }
  if (auto made = base::fs::create_dirs(folder); !made) return std::unexpected(made.error().message());
  const auto out =
      folder / ("check-" + std::string(arabic ? "ar" : "en") + "-" + std::to_string(::getpid()) + ".wav");
  auto spoke = voice.speak(chosen, text, out);
  if (!spoke) return std::unexpected("say could not run: " + spoke.error().message());
  auto bytes = base::fs::read_all(out);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  if (!*spoke) return std::unexpected(std::string("say could not speak the check"));
  if (!bytes) return std::unexpected(bytes.error().message());
  return wav_pcm16_mono(*bytes);
}

std::expected<std::vector<float>, std::string> wav_pcm16_mono(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
    return std::unexpected(std::string("not a WAV file"));
  }
  bool acceptable = false;
  for (std::size_t at = 12;;) {
    if (at > b.size() || b.size() - at < 8) return std::unexpected(std::string("a WAV file without its data"));
    const auto id = b.substr(at, 4);
    const std::size_t size = le(b, at + 4, 4);
    const std::size_t body = at + 8;
    const std::size_t len = std::min(size, b.size() - body);
    if (id == "fmt " && len >= 16) {
      acceptable = le(b, body, 2) == 1 && le(b, body + 2, 2) == 1 && le(b, body + 14, 2) == 16;
    } else if (id == "data") {
      if (!acceptable) return std::unexpected(std::string("not 16-bit mono PCM"));
      std::vector<float> out(len / 2);
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(static_cast<std::int16_t>(le(b, body + 2 * i, 2))) / 32768.0f;
      }
      return out;
    }
    at = body + size + (size & 1);
  }
}

}  // namespace movrel_desktop_lib::transcribe::check
