#include "transcribe/found/walk.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "support/clock/fake_clock.hpp"
#include "fake_fs.hpp"

namespace movrel_desktop_lib::transcribe::found {
namespace {

using testing::FakeFs;
using Reason = classify::Reason;

// A whisper.cpp header: 80 mel bins and 4 encoder layers is tiny, 128 and 32 is large-v3.
std::string ggml_header(std::uint32_t encoder_layers, std::uint32_t mel_bins, std::uint32_t weight_type = 1) {
  std::string h(classify::kGgmlHeaderBytes, '\0');
  const auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(h.data() + at, &v, 4); };
  put(0, classify::kGgmlMagic);
  put(4, 51865);
  put(20, encoder_layers);
  put(36, encoder_layers);
  put(40, mel_bins);
  put(44, weight_type);
  return h;
}
const std::string kLargeV3 = ggml_header(32, 128);
constexpr std::uint64_t kCatalogueLargeV3Bytes = 3'095'033'483;

struct Harness {
  std::shared_ptr<FakeFs> files = std::make_shared<FakeFs>();
  movrel_desktop_lib::testing::FakeClock clock;
  places::Root root{places::NoApp{}, "/r", "/r", false, 4, false};
  std::set<fs::Path> seen;
  std::vector<fs::Path> excluded;
  std::function<bool()> stop = [] { return false; };

  std::optional<fs::Path> visit_result;
  std::vector<FoundModel> walk() {
    places::Env env;
    env.home = "/home/ann";
    const Finder finder(files, env, {}, model::kCatalogue);
    Walk w(finder, clock, root, Source{std::nullopt, "root"}, stop, seen, excluded, 0);
    visit_result = w.visit(root.path, 0);
    return w.found;
  }
  void ggml(const std::string& path, const std::string& head, std::uint64_t bytes = 1000) {
    files->file(path, bytes, 7);
    files->heads[path] = head;
  }
};

std::vector<std::string> paths(const std::vector<FoundModel>& found) {
  std::vector<std::string> out;
  for (const auto& m : found) out.push_back(m.path.string());
  return out;
}

TEST(Walk, TakesModelFilesByNameAndHeader) {
  struct Case {
    const char* label;
    std::string path;
    std::string head;
    std::uint64_t bytes;
    bool taken;
    classify::Format format;
    std::optional<Reason> reason;
  };
  const std::vector<Case> cases = {
      {"catalogue size", "/r/ggml-large-v3.bin", kLargeV3, kCatalogueLargeV3Bytes, true, classify::Format::WhisperCpp,
       std::nullopt},
      {"size unknown to the catalogue", "/r/mine.bin", kLargeV3, 1000, true, classify::Format::WhisperCpp,
       Reason::NotOfficial},
      {"test file", "/r/for-tests-ggml-tiny.bin", kLargeV3, 1000, false, {}, {}},
      {"short header", "/r/x.bin", kLargeV3.substr(0, 40), 40, false, {}, {}},
      {"no magic", "/r/y.bin", std::string(48, 'x'), 48, false, {}, {}},
      {"checkpoint in whisper folder", "/r/whisper/large-v3.pt", "", 1000, true, classify::Format::Pytorch,
       Reason::Format},
      {"checkpoint elsewhere", "/r/models/large-v3.pt", "", 1000, false, {}, {}},
      {"other file", "/r/notes.txt", "", 10, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h;
    h.ggml(c.path, c.head, c.bytes);
    const auto found = h.walk();
    if (!c.taken) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    const FoundModel& m = found[0];
    EXPECT_EQ(m.path, c.path);
    EXPECT_EQ(m.format, c.format);
    EXPECT_EQ(m.model, "Whisper large-v3");
    EXPECT_EQ(m.reason, c.reason);
    EXPECT_EQ(m.serves.has_value(), !c.reason.has_value());
    EXPECT_EQ(m.bytes, c.bytes);
    EXPECT_EQ(m.modified_ms, 7u);
    EXPECT_EQ(m.source.folder, "root");
  }
}

TEST(Walk, WhisperCppFileCarriesItsVariantAndName) {
  Harness h;
  h.ggml("/r/ggml-large-v3-q5_0.bin", ggml_header(32, 128, 8), 1000);
  const auto found = h.walk();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].variant, "q5_0");
  EXPECT_EQ(found[0].name, "ggml-large-v3-q5_0");
  EXPECT_EQ(found[0].provider, classify::Provider::WhisperCpp);
}

TEST(Walk, WhisperKitFolderIsOneModelAndNotEntered) {
  Harness h;
  h.files->dir("/r/openai_whisper-large-v3/AudioEncoder.mlmodelc");
  h.files->dir("/r/openai_whisper-large-v3/TextDecoder.mlmodelc");
  h.ggml("/r/openai_whisper-large-v3/inner.bin", kLargeV3);
  const auto found = h.walk();
  ASSERT_EQ(found.size(), 1u);
  const FoundModel& m = found[0];
  EXPECT_EQ(m.path, "/r/openai_whisper-large-v3");
  EXPECT_EQ(m.format, classify::Format::Whisperkit);
  EXPECT_EQ(m.model, "Whisper large-v3");
  EXPECT_EQ(m.name, "openai_whisper-large-v3");
  // Its compiled parts are missing, which the CoreML check reports.
  EXPECT_EQ(m.reason, Reason::Incomplete);
  EXPECT_FALSE(m.serves);
}

TEST(Walk, FasterWhisperFolderUnlessItsModelBinIsWhisperCpp) {
  const auto folder_with = [](Harness& h, const std::string& dir, const std::string& head) {
    h.files->file(dir + "/config.json");
    h.files->file(dir + "/vocabulary.json");
    h.files->file(dir + "/model.bin", 5000, 7);
    h.files->heads[dir + "/model.bin"] = head;
  };
  {
    Harness h;
    folder_with(h, "/r/faster-whisper-large-v3", "CT2 weights, no whisper.cpp magic here at all....");
    const auto found = h.walk();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "/r/faster-whisper-large-v3");
    EXPECT_EQ(found[0].format, classify::Format::FasterWhisper);
    EXPECT_EQ(found[0].bytes, 5000u);
    EXPECT_FALSE(found[0].provider);
  }
  {
    Harness h;
    folder_with(h, "/r/faster-whisper-large-v3", kLargeV3);
    const auto found = h.walk();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "/r/faster-whisper-large-v3/model.bin");
    EXPECT_EQ(found[0].format, classify::Format::WhisperCpp);
  }
  {
    // No family in the folder's name: no folder model, and the children hold nothing either.
    Harness h;
    folder_with(h, "/r/ct2", "CT2 weights, no whisper.cpp magic here at all....");
    EXPECT_TRUE(h.walk().empty());
  }
}

TEST(Walk, TransformersFolderNeedsAFamilyFromItsConfig) {
  Harness h;
  h.files->file("/r/hf/model.safetensors");
  h.files->file("/r/hf/config.json");
  h.files->heads["/r/hf/config.json"] =
      R"({"model_type":"whisper","encoder_layers":32,"decoder_layers":32,"num_mel_bins":128,"vocab_size":51866})";
  h.files->file("/r/bert/model-00001-of-00002.safetensors");
  h.files->file("/r/bert/config.json");
  h.files->heads["/r/bert/config.json"] = R"({"model_type":"bert"})";
  h.ggml("/r/bert/ggml.bin", kLargeV3);
  const auto found = h.walk();
  EXPECT_EQ(paths(found), (std::vector<std::string>{"/r/bert/ggml.bin", "/r/hf"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].format, classify::Format::Transformers);
}

TEST(Walk, HubCacheEntersOnlySpeechRepositories) {
  Harness h;
  h.root = places::Root{places::NoApp{}, "/hub", "hub", true, 4, false};
  h.ggml("/hub/models--owner--faster-whisper-large-v3/snapshots/abc/ggml.bin", kLargeV3);
  h.ggml("/hub/models--owner--bert-base/snapshots/abc/ggml.bin", kLargeV3);
  h.ggml("/hub/models--owner--whisper/blobs/ggml.bin", kLargeV3);
  h.ggml("/hub/models--owner--whisper/.cache/ggml.bin", kLargeV3);
  h.files->dir("/hub/models--owner--parakeet-tdt-0.6b-v3-coreml/sub/Encoder.mlmodelc");
  h.files->dir("/hub/models--owner--parakeet-plain/sub");
  const auto found = h.walk();
  EXPECT_EQ(paths(found), (std::vector<std::string>{
                              "/hub/models--owner--faster-whisper-large-v3/snapshots/abc/ggml.bin",
                              "/hub/models--owner--parakeet-tdt-0.6b-v3-coreml",
                          }));
  ASSERT_EQ(found.size(), 2u);
  const FoundModel& p = found[1];
  EXPECT_EQ(p.format, classify::Format::CoreMl);
  EXPECT_EQ(p.provider, classify::Provider::Fluidaudio);
  EXPECT_EQ(p.name, "parakeet-tdt-0.6b-v3-coreml");
  EXPECT_EQ(p.reason, Reason::Incomplete);
}

TEST(Walk, VisitsAFolderOnceAndRespectsDepthAndExclusions) {
  Harness h;
  h.root.depth = 2;
  h.ggml("/r/a.bin", kLargeV3);
  h.files->link("/r/sub/up", "..");  // back to the root
  h.ggml("/r/sub/deep/b.bin", kLargeV3);
  h.ggml("/r/sub/deep/deeper/c.bin", kLargeV3);
  h.ggml("/r/skip/d.bin", kLargeV3);
  h.ggml("/r/node_modules/e.bin", kLargeV3);
  h.excluded.push_back("/r/skip");
  EXPECT_EQ(paths(h.walk()), (std::vector<std::string>{"/r/a.bin", "/r/sub/deep/b.bin"}));
}

TEST(Walk, OnlyARefusedRootIsReported) {
  Harness h;
  h.files->dir("/r", true);
  EXPECT_TRUE(h.walk().empty());
  EXPECT_EQ(h.visit_result, fs::Path("/r"));

  Harness inner;
  inner.files->dir("/r/locked", true);
  inner.ggml("/r/open/a.bin", kLargeV3);
  EXPECT_EQ(paths(inner.walk()), (std::vector<std::string>{"/r/open/a.bin"}));
  EXPECT_FALSE(inner.visit_result);
}

TEST(Walk, StopsAtItsLimitsAndKeepsWhatItFound) {
  {
    Harness h;
    h.ggml("/r/a/m.bin", kLargeV3);
    for (int i = 0; i < 20'000; ++i) h.files->file("/r/b/f" + std::to_string(i));
    h.ggml("/r/c/m.bin", kLargeV3);
    EXPECT_EQ(paths(h.walk()), (std::vector<std::string>{"/r/a/m.bin"}));
  }
  {
    // Each check of the limits moves time on by 1 s: "b" is reached exactly 4 s after the first
    // listing, which is still allowed, and entered past it.
    Harness h;
    h.stop = [&h] {
      h.clock.advance(1'000);
      return false;
    };
    h.ggml("/r/a/m.bin", kLargeV3);
    h.ggml("/r/b/m.bin", kLargeV3);
    EXPECT_EQ(paths(h.walk()), (std::vector<std::string>{"/r/a/m.bin"}));
  }
  {
    Harness h;
    int asked = 0;
    h.stop = [&asked] { return ++asked > 4; };  // true from the check before the second folder
    h.ggml("/r/a/m.bin", kLargeV3);
    h.ggml("/r/b/m.bin", kLargeV3);
    EXPECT_EQ(paths(h.walk()), (std::vector<std::string>{"/r/a/m.bin"}));
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::found
