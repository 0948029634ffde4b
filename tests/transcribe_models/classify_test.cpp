#include "transcribe/found/classify.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "transcribe/found/coreml.hpp"
#include "base/crypto.hpp"

namespace movrel_desktop_lib::transcribe::found::classify {
namespace {

std::string judged(const Judgement& j) {
  return std::holds_alternative<Serves>(j) ? "serves " + std::string(name(std::get<Serves>(j)))
                                           : std::string(name(std::get<Reason>(j)));
}

std::string header_bytes(std::uint32_t vocab, std::uint32_t enc, std::uint32_t dec, std::uint32_t mel,
                         std::uint32_t type) {
  std::string b(48, '\0');
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(0, kGgmlMagic);
  put(4, vocab);
  put(20, enc);
  put(36, dec);
  put(40, mel);
  put(44, type);
  return b;
}

TEST(Classify, GgmlHeaders) {
  const struct {
    std::uint32_t vocab, enc, dec, mel, type;
    const char* file;
    Format format;
    const char* display;
    const char* judgement;
    const char* variant;
  } cases[] = {
      {51864, 12, 12, 80, 1, "ggml-small.en.bin", Format::WhisperCpp, "Whisper small.en", "too_small", "f16"},
      {51866, 32, 4, 128, 1, "x.bin", Format::WhisperCpp, "Whisper large-v3 turbo", "turbo", "f16"},
      {51866, 32, 4, 128, 1, "x.bin", Format::Whisperkit, "Whisper large-v3 turbo", "serves english", "f16"},
      {51866, 32, 2, 128, 1, "x.bin", Format::WhisperCpp, "Distil-Whisper large-v3", "too_small", "f16"},
      {51866, 32, 32, 128, 2008, "ggml-large-v3-q5_0.bin", Format::WhisperCpp, "Whisper large-v3",
       "serves arabic_and_english", "q5_0"},
      {51864, 32, 32, 128, 7, "x.bin", Format::WhisperCpp, "Whisper large-v3.en", "serves english", "q8_0"},
      {51865, 32, 32, 80, 5, "ggml-large-v2.bin", Format::WhisperCpp, "Whisper large-v2", "older_version", "type 5"},
      {51865, 32, 32, 80, 0, "ggml-large-v1.bin", Format::WhisperCpp, "Whisper large-v1", "older_version", "f32"},
      {51865, 32, 32, 80, 0, "distil-large.bin", Format::WhisperCpp, "Distil-Whisper large", "too_small", "f32"},
      {51865, 24, 2, 80, 0, "x.bin", Format::WhisperCpp, "Distil-Whisper medium", "too_small", "f32"},
      {51865, 4, 4, 80, 0, "x.bin", Format::WhisperCpp, "Whisper tiny", "too_small", "f32"},
      {51864, 40, 40, 80, 0, "x.bin", Format::WhisperCpp, "Whisper", "unsupported", "f32"},
      {51866, 32, 32, 128, 1, "x.bin", Format::FasterWhisper, "Whisper large-v3", "format", "f16"},
  };
  for (const auto& c : cases) {
    const auto h = read_ggml_header(header_bytes(c.vocab, c.enc, c.dec, c.mel, c.type));
    ASSERT_TRUE(h.has_value());
    const Family f = family_of_ggml(*h, c.file);
    EXPECT_EQ(f.display(), c.display) << c.file << " " << c.enc << "/" << c.dec;
    EXPECT_EQ(judged(judge(f, c.format)), c.judgement) << c.display;
    EXPECT_EQ(variant_of(h->weight_type), c.variant);
  }
  EXPECT_FALSE(read_ggml_header(header_bytes(1, 2, 3, 4, 5).substr(0, 47)).has_value());
  auto not_ggml = header_bytes(1, 2, 3, 4, 5);
  not_ggml[0] = 'G';
  EXPECT_FALSE(read_ggml_header(not_ggml).has_value());
}

TEST(Classify, NamesConfigsAndCheckpoints) {
  const struct {
    const char* name;
    const char* display;  // "" for no family
  } names[] = {
      {"openai_whisper-large-v3-v20240930", "Whisper large-v3 turbo"},
      {"distil-large-v3", "Distil-Whisper large-v3"},
      {"whisper-large_v2", "Whisper large-v2"},
      {"Whisper-Small.EN", "Whisper small.en"},
      {"my-model", ""},
      {"whisper-foo", "Whisper"},
      {"parakeet-tdt-0.6b-v3-coreml", "Parakeet TDT 0.6B v3 coreml"},
  };
  for (const auto& c : names) {
    const auto f = family_of_name(c.name);
    EXPECT_EQ(f ? f->display() : "", c.display) << c.name;
  }
  const struct {
    const char* name;
    Format format;
    const char* judgement;
  } named[] = {
      {"parakeet-tdt-0.6b-v3-coreml", Format::CoreMl, "serves english"},
      {"parakeet-tdt-0.6b-v2", Format::CoreMl, "serves english"},
      {"parakeet-tdt_ctc-110m", Format::CoreMl, "unsupported"},
      {"parakeet-tdt-0.6b-v3-ctc", Format::CoreMl, "unsupported"},
      {"parakeet-realtime-eou-120m", Format::CoreMl, "live_only"},
      {"parakeet-tdt-0.6b-v3", Format::WhisperCpp, "format"},
  };
  for (const auto& c : named) {
    EXPECT_EQ(judged(judge(*family_of_name(c.name), c.format)), c.judgement) << c.name;
  }
  const struct {
    const char* json;
    const char* display;
  } configs[] = {
      {R"({"model_type":"whisper","encoder_layers":32,"decoder_layers":32,"num_mel_bins":128,"vocab_size":51866})",
       "Whisper large-v3"},
      {R"({"architectures":["WhisperForConditionalGeneration"],"encoder_layers":32,"decoder_layers":2})",
       "Distil-Whisper large"},
      {R"({"model_type":"whisper","encoder_layers":12,"decoder_layers":12,"vocab_size":51864})", "Whisper small.en"},
      {R"({"model_type":"whisper","encoder_layers":32.0,"decoder_layers":32})", ""},
      {R"({"model_type":"bert","encoder_layers":32,"decoder_layers":32})", ""},
      {R"({"model_type":"whisper","encoder_layers":32,"decoder_layers":32,"num_mel_bins":128.5})", "Whisper large"},
      {"not json", ""},
  };
  for (const auto& c : configs) {
    const auto f = family_of_config(c.json);
    EXPECT_EQ(f ? f->display() : "", c.display) << c.json;
  }
  EXPECT_EQ(judged(judge(*family_of_config(configs[0].json), Format::Whisperkit)), "serves arabic_and_english");
  EXPECT_TRUE(openai_whisper_checkpoint("large-v3.pt").has_value());
  EXPECT_TRUE(openai_whisper_checkpoint("turbo.pt").has_value());
  EXPECT_FALSE(openai_whisper_checkpoint("large-v3.PT").has_value());
  EXPECT_FALSE(openai_whisper_checkpoint("whisper-large-v3.pt").has_value());
}

TEST(Classify, WireNamesReadStrictly) {
  const auto read = [](const char* text) { return base::json::read(text, format_from_json); };
  EXPECT_EQ(*read(R"("core_ml")"), Format::CoreMl);
  EXPECT_FALSE(read(R"("coreml")").has_value());
  EXPECT_EQ(read(R"("x")").error().text,
            "unknown variant `x`, expected one of `whisper_cpp`, `whisperkit`, `faster_whisper`, `pytorch`, "
            "`transformers`, `core_ml`");
  EXPECT_EQ(*base::json::read(R"("english")", serves_from_json), Serves::English);
  EXPECT_EQ(name(Reason::CouldNotRun), "could_not_run");
  EXPECT_EQ(provider_of(Format::CoreMl), Provider::Fluidaudio);
  EXPECT_EQ(provider_of(Format::Pytorch), std::nullopt);
}

TEST(CoreMl, RequiredFilesAndFingerprint) {
  EXPECT_EQ(coreml::required(Provider::Fluidaudio, "parakeet-tdt-0.6b-v3").models.back(), "JointDecisionv3");
  EXPECT_EQ(coreml::required(Provider::Fluidaudio, "parakeet-tdt-0.6b-v2").models.back(), "JointDecision");
  EXPECT_EQ(coreml::required(Provider::Whisperkit, "x").models.size(), 3u);
  EXPECT_TRUE(coreml::required(Provider::WhisperCpp, "x").models.empty());
  const coreml::FileRecord a{"b.bin", 2, 3}, b{"a.bin", 5, 6};
  const std::vector<coreml::FileRecord> one{a, b}, two{b, a};
  const auto fp = coreml::fingerprint("/m", one);
  EXPECT_EQ(fp, coreml::fingerprint("/m", two));
  EXPECT_NE(fp, coreml::fingerprint("/n", two));
  ASSERT_EQ(fp.size(), 7u + 64);
  EXPECT_TRUE(fp.starts_with("coreml-"));
  // The digest of the text the format defines, computed here independently.
  EXPECT_EQ(fp, "coreml-" + base::crypto::hex(base::crypto::sha256(std::string("/m\na.bin\t5\t6\nb.bin\t2\t3\n"))));
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::found::classify
