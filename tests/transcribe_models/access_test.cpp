#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_fs.hpp"
#include "transcribe/found/finder.hpp"

namespace movrel_desktop_lib::transcribe::found {
namespace {

using testing::FakeFs;

places::Env home_env() {
  places::Env env;
  env.home = "/Users/ann";
  return env;
}

Finder finder_over(std::shared_ptr<FakeFs> files) { return Finder(std::move(files), home_env(), {}, model::kCatalogue); }

std::string outcome(const std::expected<access::Cleared, access::Resolved>& r) {
  if (r) return "cleared " + r->path.string();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, access::Protected>) return "protected " + v.path.string();
        if constexpr (std::is_same_v<T, access::Denied>) return "denied " + v.path.string();
        return "missing";
      },
      r.error());
}

TEST(Access, ResolvesLinkByLinkUnderTheAccessMode) {
  auto files = std::make_shared<FakeFs>();
  files->dir("/Users/ann/Documents/models");
  files->file("/Users/ann/Documents/models/m.bin");
  files->link("/data/into-docs", "../Users/ann/Documents");
  files->link("/data/rel", "models/../store");
  files->file("/data/store/f.bin");
  files->dir("/data/models");
  files->link("/data/self", "self");
  for (int i = 0; i < 17; ++i) files->link("/chain/l" + std::to_string(i), "l" + std::to_string(i + 1));
  files->file("/chain/l17");
  files->dir("/secret", true);
  files->file("/secret/x");
  files->file("/Volumes/Disk/m.bin");
  const Finder f = finder_over(files);
  const struct {
    const char* path;
    std::uint8_t access;
    const char* outcome;
  } cases[] = {
      {"/data/into-docs/models/m.bin", kKeepOut, "protected /Users/ann/Documents"},
      {"/data/into-docs/models/m.bin", 0, "cleared /Users/ann/Documents/models/m.bin"},
      {"/data/rel/f.bin", kKeepOut, "cleared /data/store/f.bin"},
      {"/data/self", 0, "missing"},
      {"/chain/l0", 0, "missing"},   // 17 links
      {"/chain/l1", 0, "cleared /chain/l17"},  // 16 links
      {"/secret/x", 0, "denied /secret/x"},
      {"/nope/x", 0, "missing"},
      {"/Volumes/Disk/m.bin", kKeepOut, "protected /Volumes"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(access::resolve(f, c.path, c.access)), c.outcome) << c.path;
}

TEST(Access, FileBelowMatchesExactNamesAndKinds) {
  auto files = std::make_shared<FakeFs>();
  files->file("/m/Enc.mlmodelc/weights/weight.bin", 10, 5);
  files->link("/m/alias", "Enc.mlmodelc");
  const Finder f = finder_over(files);
  EXPECT_EQ(f.file_below("/m", "Enc.mlmodelc/weights/weight.bin", 0)->bytes, 10u);
  EXPECT_EQ(f.file_below("/m", "alias/weights/weight.bin", 0)->bytes, 10u);
  EXPECT_FALSE(f.file_below("/m", "enc.mlmodelc/weights/weight.bin", 0).has_value());
  EXPECT_FALSE(f.file_below("/m", "Enc.mlmodelc/weights", 0).has_value());
  EXPECT_FALSE(f.file_below("/m", "", 0).has_value());
  EXPECT_FALSE(f.file_at("/m", "Enc.mlmodelc", 0).has_value());
}

TEST(Access, CoreMlFilesFindTheSharedTokenizer) {
  // models/argmaxinc/whisperkit-coreml/openai_whisper-large-v3, tokenizer in models/openai/whisper-large-v3.
  auto files = std::make_shared<FakeFs>();
  const std::string m = "/models/argmaxinc/whisperkit-coreml/openai_whisper-large-v3";
  for (const char* bundle : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
    for (const char* file : {"coremldata.bin", "model.mil", "weights/weight.bin"}) {
      files->file(m + "/" + bundle + ".mlmodelc/" + file, 100, 7);
    }
  }
  files->file("/models/openai/whisper-large-v3/tokenizer.json", 3, 9);
  files->file("/models/openai/whisper-large-v3/tokenizer_config.json", 2, 8);
  const Finder f = finder_over(files);
  const auto got = f.core_ml_files(m, classify::Provider::Whisperkit, "x", 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->complete);
  EXPECT_EQ(got->tokenizer, fs::Path("/models/openai/whisper-large-v3"));
  EXPECT_EQ(got->bytes, 9u * 100 + 5);
  EXPECT_EQ(got->modified_ms, 9u);
  // The same model with no tokenizer_config.json beside its tokenizer is incomplete.
  auto bare = std::make_shared<FakeFs>();
  for (const char* bundle : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
    for (const char* file : {"coremldata.bin", "model.mil", "weights/weight.bin"}) {
      bare->file(m + "/" + bundle + ".mlmodelc/" + file, 100, 7);
    }
  }
  bare->file("/models/openai/whisper-large-v3/tokenizer.json", 3, 9);
  const auto incomplete = finder_over(bare).core_ml_files(m, classify::Provider::Whisperkit, "x", 0);
  EXPECT_FALSE(incomplete->complete);
  EXPECT_FALSE(incomplete->tokenizer.has_value());
  // Nothing there at all: zeros, incomplete, but not an error; an unreachable folder is one.
  auto empty = std::make_shared<FakeFs>();
  empty->dir("/p");
  const auto none = finder_over(empty).core_ml_files("/p", classify::Provider::Fluidaudio, "parakeet-tdt-0.6b-v3", 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->bytes, 0u);
  EXPECT_EQ(none->modified_ms, 0u);
  EXPECT_FALSE(none->complete);
  EXPECT_FALSE(finder_over(empty).core_ml_files("/q", classify::Provider::Fluidaudio, "x", 0).has_value());
}

TEST(Access, FolderAndRepositoryNames) {
  EXPECT_EQ(folder_name("/c/models--owner--name/snapshots/abc123"), "name");
  EXPECT_EQ(folder_name("/c/models--solo/snapshots/abc123"), "solo");
  EXPECT_EQ(folder_name("/home/x/whisper.cpp/models"), "models");
  EXPECT_EQ(hub_repo_name("models--owner--repo--x"), "repo--x");
  EXPECT_EQ(hub_repo_name("models--solo"), "solo");
  EXPECT_EQ(hub_repo_name("datasets--owner--repo"), std::nullopt);
}

// Real links in a temporary folder, through the real file layer.
TEST(Access, RealLinksAndLoops) {
  static std::atomic<int> n{0};
  const fs::Path dir = std::filesystem::temp_directory_path() /
                       ("movrel-access-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::create_directories(dir / "real");
  std::ofstream(dir / "real" / "m.bin") << "x";
  std::filesystem::create_directory_symlink("real", dir / "alias");
  std::filesystem::create_symlink("loop", dir / "loop");
  const Finder f(std::make_shared<fs::RealFs>(), home_env(), {}, model::kCatalogue);
  EXPECT_EQ(outcome(access::resolve(f, dir / "alias" / "m.bin", kKeepOut)), "cleared " + (dir / "real" / "m.bin").string());
  EXPECT_EQ(outcome(access::resolve(f, dir / "loop", kKeepOut)), "missing");
  const auto listed = fs::RealFs().list(dir);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  for (const auto& e : *listed) {
    if (e.name == "alias") {
      EXPECT_EQ(e.link, "real");
    }
  }
  std::filesystem::remove_all(dir);
}

// Each entry's own kind, links not followed, from the real file layer's listing.
TEST(Access, RealListingGivesEachEntryItsOwnKind) {
  static std::atomic<int> n{0};
  const fs::Path dir = std::filesystem::temp_directory_path() /
                       ("movrel-kinds-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "file.bin") << "x";
  std::filesystem::create_directory_symlink("folder", dir / "to-folder");
  std::filesystem::create_symlink("/nowhere/at/all", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto listed = fs::RealFs().list(dir);
  ASSERT_TRUE(listed.has_value());
  std::ranges::sort(*listed, {}, &fs::Entry::name);
  const std::vector<fs::Entry> want = {
      {"dangling", fs::EntryKind::Link, "/nowhere/at/all"},
      {"file.bin", fs::EntryKind::File, ""},
      {"folder", fs::EntryKind::Dir, ""},
      {"pipe", fs::EntryKind::Other, ""},
      {"to-folder", fs::EntryKind::Link, "folder"},
  };
  EXPECT_EQ(*listed, want);
  EXPECT_FALSE(fs::RealFs().list(dir / "file.bin").has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::found
