// The model search over a temporary home with the real file layer and the real places table,
// and the hub's search state: one search at a time, a wider one queued behind, and a search
// whose thread never started.
#include <cctype>
#include <cstring>

#include <gtest/gtest.h>

#include "support/clock/fake_clock.hpp"
#include "transcribe/found/hash_cache.hpp"
#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

namespace fsys = std::filesystem;
using found::classify::Reason;

// The first bytes of a large-v3 whisper.cpp file with q5_0 weights, padded to `bytes`.
std::string ggml_file(std::size_t bytes) {
  std::string h(found::classify::kGgmlHeaderBytes, '\0');
  const auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(h.data() + at, &v, 4); };
  put(0, found::classify::kGgmlMagic);
  put(4, 51865);
  put(20, 32);
  put(36, 32);
  put(40, 128);
  put(44, 8);
  h.resize(bytes, 'w');
  return h;
}

class SearchTest : public ::testing::Test {
 protected:
  TempDir dir;
  fsys::path home = dir.path() / "home";
  movrel_desktop_lib::testing::FakeClock clock;
  std::string official = ggml_file(4'096);
  std::string official_sha = base::crypto::hex(base::crypto::sha256(official));
  std::string big = ggml_file((3u << 20) + 5);
  std::string big_sha = base::crypto::hex(base::crypto::sha256(big));
  // The catalogue of this test: two small stand-ins for the published files (the real ones are
  // gigabytes); the second digest is given in capitals, as a match ignores letter case.
  std::string big_sha_upper = [this] {
    std::string up = big_sha;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up;
  }();
  std::array<model::CatalogueRow, 2> rows{{
      {"large-v3-q5_0", "ggml-large-v3-q5_0.bin", "q5_0", official_sha, official.size(), false},
      {"large-v3", "ggml-large-v3.bin", "f16", big_sha_upper, big.size(), false},
  }};
  std::vector<found::Checking> reports;

  fsys::path app_support() const { return home / "Library" / "Application Support"; }
  fsys::path hub_cache() const { return home / ".cache" / "huggingface" / "hub"; }

  found::Finder finder() const {
    return found::Finder(std::make_shared<found::fs::RealFs>(),
                         found::places::env_from(home, [](std::string_view) { return std::nullopt; }),
                         found::places::places(), rows);
  }
  static void bundles(const fsys::path& folder, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
      for (const auto* file : {"coremldata.bin", "model.mil", "weights/weight.bin"}) {
        write_file(folder / (std::string(name) + ".mlmodelc") / file, "x");
      }
    }
  }
  found::Search look(bool everywhere, found::HashCache& cache, const std::function<bool()>& stop = [] {
    return false;
  }) {
    return finder().look(clock, everywhere, cache, stop, [&](const found::Checking& c) { reports.push_back(c); });
  }
};

TEST_F(SearchTest, FindsEachKindOnceSortedAndWithinItsLimits) {
  // The catalogue's file under an application's folder, beside a link back to that folder and a
  // link to itself.
  write_file(app_support() / "MacWhisper" / "models" / "ggml-large-v3-q5_0.bin", official);
  fsys::create_directory_symlink("..", app_support() / "MacWhisper" / "models" / "back");
  fsys::create_symlink("self", app_support() / "MacWhisper" / "self");
  // A whisper.cpp file of a size no catalogue row has: not official, never hashed.
  write_file(app_support() / "com.prakashjoshipax.VoiceInk" / "WhisperModels" / "ggml-mine.bin", ggml_file(5'000));
  // The same file in a hub cache, reached through the cache's link into its blobs.
  const fsys::path repo = hub_cache() / "models--ggerganov--whisper.cpp";
  write_file(repo / "blobs" / "b1", big);
  write_file(repo / "snapshots" / "r1" / "other.txt", "");
  fsys::create_symlink("../../blobs/b1", repo / "snapshots" / "r1" / "ggml-large-v3.bin");
  // A WhisperKit folder in the hub cache and a Parakeet folder of the Core ML runtime.
  const fsys::path kit =
      hub_cache() / "models--argmaxinc--whisperkit-coreml" / "snapshots" / "r2" / "openai_whisper-large-v3";
  bundles(kit, {"MelSpectrogram", "AudioEncoder", "TextDecoder"});
  write_file(kit / "tokenizer.json", "{}");
  write_file(kit / "tokenizer_config.json", "{}");
  const fsys::path parakeet = app_support() / "FluidAudio" / "Models" / "parakeet-tdt-0.6b-v3-coreml";
  bundles(parakeet, {"Preprocessor", "Encoder", "Decoder", "JointDecisionv3"});
  write_file(parakeet / "parakeet_vocab.json", "{}");
  // A root with more entries than a walk reads: its model, first by name, is never reached.
  const fsys::path flooded = home / "Library" / "Caches" / "Buzz" / "models";
  write_file(flooded / "aaa-ggml-large-v3-q5_0.bin", official);
  for (int i = 0; i < 20'001; ++i) std::ofstream(flooded / ("f" + std::to_string(i)));

  found::HashCache cache;
  const found::Search s = look(false, cache);
  EXPECT_FALSE(s.stopped);
  std::vector<std::string> got;
  for (const auto& m : s.models) got.push_back(fsys::relative(m.path, home).string());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Library/Application Support/MacWhisper/models/ggml-large-v3-q5_0.bin",
                     ".cache/huggingface/hub/models--ggerganov--whisper.cpp/blobs/b1",
                     "Library/Application Support/FluidAudio/Models/parakeet-tdt-0.6b-v3-coreml",
                     ".cache/huggingface/hub/models--argmaxinc--whisperkit-coreml/snapshots/r2/openai_whisper-large-v3",
                     "Library/Application Support/com.prakashjoshipax.VoiceInk/WhisperModels/ggml-mine.bin",
                 }));
  EXPECT_EQ(s.models[0].variant, "q5_0");
  EXPECT_EQ(s.models[0].source.app, "MacWhisper");
  EXPECT_EQ(s.models[1].catalogue->name, "large-v3") << "matched ignoring the digest's letter case";
  EXPECT_TRUE(s.models[2].sha256 && s.models[2].sha256->starts_with("coreml-"));
  EXPECT_FALSE(s.models[2].source.app) << "no application bundle is installed";
  EXPECT_TRUE(s.models[3].sha256 && s.models[3].sha256->starts_with("coreml-"));
  EXPECT_EQ(s.models[4].reason, Reason::NotOfficial);
  EXPECT_FALSE(s.models[4].sha256);
  ASSERT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(cache.entries[1].sha256, big_sha);
  EXPECT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().received, big.size());

  // Unchanged files are not read again: their digests come from the cache, with no progress.
  reports.clear();
  const found::Search again = look(false, cache);
  EXPECT_EQ(again.models.size(), 5u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(SearchTest, AStopDuringHashingEndsWithinAChunkAndKeepsWhatWasMatched) {
  write_file(app_support() / "MacWhisper" / "ggml-large-v3-q5_0.bin", official);
  write_file(hub_cache() / "models--ggerganov--whisper.cpp" / "snapshots" / "r1" / "ggml-large-v3.bin", big);
  found::HashCache cache;
  const found::Search s = look(false, cache, [&] { return !reports.empty() && reports.back().received > 0 &&
                                                          reports.back().total == big.size(); });
  EXPECT_TRUE(s.stopped);
  ASSERT_EQ(s.models.size(), 1u) << "the file whose check never ended is not offered";
  EXPECT_TRUE(s.models[0].catalogue);
  EXPECT_EQ(reports.back().received, 1u << 20) << "one chunk read after the stop was asked";
  EXPECT_EQ(cache.entries.size(), 1u);
}

TEST_F(SearchTest, AnOrdinarySearchKeepsOutOfProtectedFolders) {
  write_file(home / "Documents" / "whisper.cpp" / "models" / "ggml-large-v3-q5_0.bin", official);
  found::HashCache cache;
  EXPECT_TRUE(look(false, cache).models.empty());
  EXPECT_EQ(look(true, cache).models.size(), 1u);
}

class HubSearchTest : public HubTest {
 protected:
  void SetUp() override { start(); }
  SearchState state() { return hub->with_inner([](Inner& in) { return in.search; }); }
  template <class S>
  bool is() {
    return std::holds_alternative<S>(state());
  }
};

TEST_F(HubSearchTest, OneSearchAtATimeAndAWiderOneRunsRightAfter) {
  ASSERT_TRUE(hub->begin_look(false));
  EXPECT_TRUE(is<SearchLooking>());
  EXPECT_FALSE(hub->begin_look(false)) << "a second search never starts beside the first";
  EXPECT_FALSE(hub->begin_look(true));
  hub->run_look(false);
  ASSERT_TRUE(is<SearchDone>());
  EXPECT_TRUE(std::get<SearchDone>(state()).search.everywhere) << "the wider search ran after the first";
  EXPECT_EQ(hub->with_inner([](Inner& in) { return in.consent; }), 0);
  EXPECT_FALSE(hub->begin_look(false)) << "a narrower search keeps the result of one everywhere";
  EXPECT_TRUE(hub->begin_look(true));
}

TEST_F(HubSearchTest, ACancelledSearchDropsTheWiderOne) {
  ASSERT_TRUE(hub->begin_look(false));
  EXPECT_FALSE(hub->begin_look(true));
  hub->cancel_search();
  hub->run_look(false);
  const SearchState after = state();
  ASSERT_TRUE(std::holds_alternative<SearchDone>(after));
  const auto& done = std::get<SearchDone>(after).search;
  EXPECT_FALSE(done.everywhere);
  EXPECT_TRUE(done.stopped);
}

TEST_F(HubSearchTest, ASearchWhoseThreadNeverStartedLeavesTheStateAsItWas) {
  int notices = 0;
  hub->set_on_change([&] { ++notices; });
  ASSERT_TRUE(hub->begin_look(false));
  EXPECT_FALSE(hub->begin_look(true));  // the wish for a wider search
  hub->look_not_started();
  EXPECT_TRUE(is<SearchNever>());
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(hub->with_inner([](Inner& in) { return in.search_wider || in.search_stop; }));
  ASSERT_TRUE(hub->begin_look(true)) << "a later search can start";
  hub->run_look(true);
  ASSERT_TRUE(hub->begin_look(true));
  hub->look_not_started();
  EXPECT_TRUE(is<SearchDone>()) << "the last result is shown again";
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
