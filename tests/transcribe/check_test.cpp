// Accuracy checks: words as compared, the share of words right, reading spoken WAV files and
// speaking a check through a synthesiser (a scripted one, and once the system's own).
#include "transcribe/check/check.hpp"

#include <cstdint>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "transcribe/fixtures.hpp"
#include "transcribe/timeline/timeline.hpp"

namespace movrel_desktop_lib::transcribe::check {
namespace {

using api::types::Language;
using ::testing::ElementsAre;

TEST(CheckWords, WritingDifferencesVanish) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Hello, World!", {"hello", "world"}},
      {"  Nature's   God  ", {"natures", "god"}},
      {"it\u2019s snake_case 3rd", {"its", "snake", "case", "3rd"}},
      {"\u0645\u064E\u062F\u0652\u0631\u064E\u0633\u064E\u0629\u064C", {"\u0645\u062F\u0631\u0633\u0647"}},  // diacritics, teh marbuta
      {"\u0623\u062D\u0645\u062F \u0625\u0644\u0649 \u0622\u062E\u0631 \u0671\u0644", {"\u0627\u062D\u0645\u062F", "\u0627\u0644\u064A", "\u0627\u062E\u0631", "\u0627\u0644"}},
      {"\u062C\u0640\u0640\u0645\u064A\u0644 \u0647\u0670\u0630\u0627", {"\u062C\u0645\u064A\u0644", "\u0647\u0630\u0627"}},  // tatweel, superscript alef
      {"\u00C9COLE \u0130 \u2160\u00BD", {"\u00E9cole", "i\u0307", "\u2170\u00BD"}},  // full lower-casing, Nl and No kept
      {"a\u3002b\u00B7c\u200Bd", {"a", "b", "c", "d"}},
      {"!?", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(words(text), want) << text;
}

TEST(CheckShare, LongestCommonRunOfWordsOverExpected) {
  const struct {
    const char* expected;
    const char* heard;
    double share;
  } cases[] = {
      {"", "anything", 1.0},
      {"...", "", 1.0},
      {"one two three four", "", 0.0},
      {"one two three four", "ONE, two; three four!", 1.0},
      {"one two three four", "zero one two extra three four five", 1.0},
      {"one two three four", "four three two one", 0.25},
      {"one two three four", "one three", 0.5},
      {"a b a c", "a a c b", 0.75},
      {"\u0635\u0628\u0627\u062D \u0627\u0644\u062E\u064A\u0631 \u062C\u0645\u064A\u0639\u0627",
       "\u0635\u064E\u0628\u064E\u0627\u062D\u064F \u0623\u0644\u062E\u064A\u0631 \u062C\u0645\u064A\u0639\u0627\u064B", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(share_right(c.expected, c.heard), c.share) << c.expected << " / " << c.heard;
}

// WAV bytes from chunks: (identifier, body, declared size or the body's).
std::string chunk(std::string_view id, std::string_view body, std::optional<std::uint32_t> size = std::nullopt) {
  std::string out(id);
  const std::uint32_t n = size.value_or(static_cast<std::uint32_t>(body.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out += body;
  return out;
}
std::string fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::size_t extra = 0) {
  std::string b(16 + extra, '\0');
  b[0] = static_cast<char>(tag);
  b[2] = static_cast<char>(channels);
  b[4] = static_cast<char>(0x80);  // 16,000 Hz, never looked at
  b[5] = static_cast<char>(0x3E);
  b[14] = static_cast<char>(bits);
  return chunk("fmt ", b);
}
std::string riff(const std::string& chunks) { return "RIFF" + std::string(4, '\0') + "WAVE" + chunks; }
const std::string kPcm = std::string("\x00\x40\x00\x80\xff\x7f", 6);  // 0.5, -1, 32767/32768

TEST(CheckWav, ChunkWalks) {
  const auto mono = fmt(1, 1, 16);
  const std::vector<float> all = {0.5f, -1.0f, 32767.0f / 32768.0f};
  const struct {
    const char* name;
    std::string bytes;
    std::expected<std::vector<float>, std::string> want;
  } cases[] = {
      {"plain", riff(mono + chunk("data", kPcm)), all},
      {"a chunk before fmt", riff(chunk("LIST", "abcd") + mono + chunk("data", kPcm)), all},
      {"odd chunk padded", riff(chunk("junk", "abc") + std::string(1, '\0') + mono + chunk("data", kPcm)), all},
      {"fmt with extension", riff(fmt(1, 1, 16, 2) + chunk("data", kPcm)), all},
      {"data size beyond the file", riff(mono + chunk("data", kPcm, 1000)), all},
      {"odd data cut to whole samples", riff(mono + chunk("data", kPcm + "\x01")), all},
      {"a later fmt decides", riff(fmt(1, 2, 16) + mono + chunk("data", kPcm)), all},
      {"data before fmt", riff(chunk("data", kPcm) + mono), std::unexpected("not 16-bit mono PCM")},
      {"stereo", riff(fmt(1, 2, 16) + chunk("data", kPcm)), std::unexpected("not 16-bit mono PCM")},
      {"24-bit", riff(fmt(1, 1, 24) + chunk("data", kPcm)), std::unexpected("not 16-bit mono PCM")},
      {"float", riff(fmt(3, 1, 16) + chunk("data", kPcm)), std::unexpected("not 16-bit mono PCM")},
      {"short fmt ignored", riff(chunk("fmt ", std::string(14, '\0')) + chunk("data", kPcm)),
       std::unexpected("not 16-bit mono PCM")},
      {"no data", riff(mono), std::unexpected("a WAV file without its data")},
      {"a cut header", riff(mono + "dat"), std::unexpected("a WAV file without its data")},
      {"a chunk size past the end", riff(chunk("junk", "ab", 0xFFFFFFF0) + mono), std::unexpected("a WAV file without its data")},
      {"too short", "RIFF\0\0\0\0WAV", std::unexpected("not a WAV file")},
      {"not RIFF", "RIFX" + std::string(4, '\0') + "WAVE" + mono, std::unexpected("not a WAV file")},
      {"not WAVE", "RIFF" + std::string(4, '\0') + "AVI " + mono, std::unexpected("not a WAV file")},
  };
  for (const auto& c : cases) EXPECT_EQ(wav_pcm16_mono(c.bytes), c.want) << c.name;
}

// A synthesiser that answers from a script and writes the given WAV bytes where it is told.
class ScriptedVoice final : public platform::speech::Synthesiser {
 public:
  std::expected<std::string, std::error_code> listing = std::string();
  std::expected<bool, std::error_code> outcome = true;
  std::string wav = riff(fmt(1, 1, 16) + chunk("data", kPcm));
  mutable std::vector<std::pair<std::optional<std::string>, std::filesystem::path>> spoken;
  mutable int listings = 0;

  std::expected<std::string, std::error_code> voices() const override {
    ++listings;
    return listing;
  }
  std::expected<bool, std::error_code> speak(const std::optional<std::string>& voice, std::string_view,
                                             const std::filesystem::path& out) const override {
    spoken.emplace_back(voice, out);
    if (outcome) std::ofstream(out, std::ios::binary) << wav;
    return outcome;
  }
};

TEST(CheckSpeech, TheArabicVoiceIsTheFirstListedForArabic) {
  const struct {
    const char* listing;
    std::optional<std::string> voice;
  } cases[] = {
      {"Alex en_US # hello\nMajed ar_SA # marhaba\nTarik ar # x\n", "Majed"},
      {"ar en_US\nTarik   ar\r\nMajed ar_SA\n", "Tarik"},
      {"Arabic\nar_SA en\nar-x ar-SA\nX arabic ar_\n", "X"},
      {"Alex en_US\n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    transcribe::testing::TempDir dir;
    ScriptedVoice voice;
    voice.listing = std::string(c.listing);
    auto got = system_speech("s", Language::Ar, dir.path() / "work", voice);
    if (!c.voice) {
      EXPECT_EQ(got.error(), "this Mac has no Arabic voice");
      EXPECT_TRUE(voice.spoken.empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(voice.spoken.size(), 1u);
    EXPECT_EQ(voice.spoken[0].first, c.voice) << c.listing;
    EXPECT_EQ(voice.spoken[0].second, dir.path() / "work" / ("check-ar-" + std::to_string(::getpid()) + ".wav"));
    EXPECT_FALSE(std::filesystem::exists(voice.spoken[0].second));
  }
}

TEST(CheckSpeech, FailuresAreTextsAndTheFileNeverStays) {
  transcribe::testing::TempDir dir;
  const auto folder = dir.path() / "work";
  ScriptedVoice english;
  auto heard = system_speech("hello", Language::En, folder, english);
  EXPECT_EQ(heard, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));
  EXPECT_EQ(english.listings, 0);
  ASSERT_EQ(english.spoken.size(), 1u);
  EXPECT_EQ(english.spoken[0].first, std::nullopt);

  ScriptedVoice no_listing;
  no_listing.listing = std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(system_speech("s", Language::Ar, folder, no_listing).error(), "say could not run: No such file or directory");

  ScriptedVoice cannot_start;
  cannot_start.outcome = std::unexpected(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(system_speech("s", Language::En, folder, cannot_start).error(), "say could not run: Permission denied");

  ScriptedVoice refused;
  refused.outcome = false;
  EXPECT_EQ(system_speech("s", Language::En, folder, refused).error(), "say could not speak the check");

  ScriptedVoice garbled;
  garbled.wav = "RIFF";
  EXPECT_EQ(system_speech("s", Language::En, folder, garbled).error(), "not a WAV file");
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(system_speech("s", Language::En, dir.path() / "file" / "work", english).error(), "Not a directory");
}

TEST(CheckSpeech, TheSystemVoiceSpeaksBothLanguages) {
  transcribe::testing::TempDir dir;
  const platform::speech::Espeak voice;
  for (auto [language, text] : {std::pair{Language::En, "good morning everyone"},
                                std::pair{Language::Ar, "\u0635\u0628\u0627\u062D \u0627\u0644\u062E\u064A\u0631"}}) {
    auto samples = system_speech(text, language, dir.path(), voice);
    ASSERT_TRUE(samples) << samples.error();
    // Spoken words at 16 kHz: well over a tenth of a second, and not silence.
    EXPECT_GT(samples->size(), 1600u);
    EXPECT_GT(*std::ranges::max_element(*samples), 0.05f);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  const platform::speech::Espeak missing("/nowhere/espeak-ng");
  EXPECT_EQ(system_speech("s", Language::En, dir.path(), missing).error(), "say could not run: No such file or directory");
}

TEST(CheckSample, TheShippedSampleIsTheSpokenPassage) {
  EXPECT_EQ(base::text::count_code_points(kEnglishPassage), 406u);
  EXPECT_EQ(base::text::count_code_points(kArabicSentence), 95u);
  EXPECT_EQ(kArabicSentence.size(), 174u);
  const auto samples = read_sample(SPEED_SAMPLE);
  ASSERT_TRUE(samples) << samples.error();
  // 64 words read aloud: far longer than ten seconds, and never silent throughout.
  EXPECT_GT(samples->size(), 10u * 16000);
  EXPECT_GT(*std::ranges::max_element(*samples), 0.1f);
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::check
