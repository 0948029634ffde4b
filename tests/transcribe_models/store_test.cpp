#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "transcribe/found/fs.hpp"
#include "transcribe/found/hash_cache.hpp"
#include "transcribe/found/records.hpp"
#include "transcribe/model/catalogue.hpp"
#include "transcribe/model/download.hpp"

namespace movrel_desktop_lib::transcribe {
namespace {

namespace sfs = std::filesystem;

struct Temp {
  sfs::path path;
  Temp() {
    static std::atomic<int> n{0};
    path = sfs::temp_directory_path() / ("movrel-models-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    sfs::create_directories(path);
  }
  ~Temp() {
    std::error_code ec;
    sfs::remove_all(path, ec);
  }
};

void write_size(const sfs::path& p, std::uint64_t bytes) {
  std::ofstream(p).close();
  sfs::resize_file(p, bytes);
}

TEST(ModelStore, PresenceRemovalAndLinkedFolders) {
  Temp t;
  const model::DownloadRecord small{"m", "m.bin", "https://x/m.bin", "00", 10};
  const model::ModelStore store(t.path / "transcribe" / "models", small);
  sfs::create_directories(store.folder());
  EXPECT_EQ(store.remove(), false);  // nothing there: no error
  for (const std::uint64_t size : {9, 11}) {
    write_size(store.model_path(), size);
    EXPECT_FALSE(store.present()) << size;
  }
  write_size(store.model_path(), 10);
  EXPECT_TRUE(store.present());
  write_size(store.partial_path(), 3);
  EXPECT_EQ(store.remove(), true);
  EXPECT_FALSE(sfs::exists(store.model_path()) || sfs::exists(store.partial_path()));
  // A models folder that is a link is not the app's own: nothing is trusted or deleted through it.
  const sfs::path elsewhere = t.path / "elsewhere";
  sfs::create_directories(elsewhere);
  write_size(elsewhere / "m.bin", 10);
  write_size(elsewhere / "m.bin.part", 1);
  const sfs::path linked = t.path / "other" / "models";
  sfs::create_directories(linked.parent_path());
  sfs::create_directory_symlink(elsewhere, linked);
  const model::ModelStore trap(linked, small);
  EXPECT_EQ(trap.real_folders().error().message(), linked.string() + " is a link, not a folder of the app's own");
  EXPECT_FALSE(trap.present());
  trap.remove_partial();
  EXPECT_FALSE(trap.remove().has_value());
  EXPECT_TRUE(sfs::exists(elsewhere / "m.bin") && sfs::exists(elsewhere / "m.bin.part"));
  const std::uint8_t bytes[] = {0x00, 0xff};
  EXPECT_EQ(model::hex(bytes), "00ff");
  EXPECT_EQ(model::hex({}), "");
  EXPECT_EQ(model::kDownload.address.size(), 116u);
  EXPECT_EQ(model::kDownload.sha256, model::kCatalogue[1].sha256);
}

// Answers 200 and the body in two parts.
class CannedGet final : public model::HttpGet {
 public:
  explicit CannedGet(std::string body) : body_(std::move(body)) {}
  Step get(const std::string&, const std::atomic<bool>&, const std::function<Step(long)>& head,
           const std::function<Step(std::string_view)>& part) override {
    if (auto h = head(200); !h) return h;
    const std::string_view b(body_);
    if (auto p = part(b.substr(0, 1)); !p) return p;
    return part(b.substr(1));
  }

 private:
  std::string body_;
};

TEST(ModelDownload, ALinkPlantedAtThePartialNameIsReplacedNotFollowed) {
  Temp t;
  const model::DownloadRecord abc{"m", "m.bin", "https://x/m.bin",
                                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3};
  const model::ModelStore store(t.path / "transcribe" / "models", abc);
  sfs::create_directories(store.folder());
  const sfs::path target = t.path / "precious";
  std::ofstream(target) << "keep me";
  sfs::create_symlink(target, store.partial_path());
  CannedGet client("abc");
  auto got = model::download(store, client, "https://x/m.bin", std::make_shared<std::atomic<bool>>(false), {}, {});
  ASSERT_TRUE(got) << got.error().message();
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_FALSE(sfs::is_symlink(store.model_path()));
  EXPECT_TRUE(store.present());
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(store.partial_path())));
}

TEST(Records, JsonForms) {
  const auto read = [](const char* text) { return base::json::read(text, found::Source::from_json); };
  EXPECT_EQ(*read(R"({"folder":"x"})"), (found::Source{std::nullopt, "x"}));
  EXPECT_EQ(*read(R"({"app":null,"folder":"x","later":1})"), (found::Source{std::nullopt, "x"}));
  EXPECT_EQ(*read(R"({"folder":"x","app":"Buzz"})"), (found::Source{"Buzz", "x"}));
  EXPECT_FALSE(read(R"({"app":"Buzz"})").has_value());
  EXPECT_FALSE(read(R"({"folder":"x","folder":"y"})").has_value());
  found::FoundModel m;
  m.path = "/m/ggml.bin";
  m.model = "Whisper large-v3";
  m.source = {std::nullopt, "~/Downloads"};
  m.name = "secret-name";
  m.sha256 = "abc";
  m.bytes = 5;
  EXPECT_EQ(base::json::dump(m.to_json()),
            R"({"path":"/m/ggml.bin","model":"Whisper large-v3","format":"whisper_cpp","variant":null,)"
            R"("source":{"app":null,"folder":"~/Downloads"},"bytes":5,"reason":null,"serves":null,"provider":null})");
  const found::Checking c{"Whisper large-v3", std::nullopt, {"Buzz", "~/x"}, 1, 2};
  EXPECT_EQ(base::json::dump(c.to_json()),
            R"({"model":"Whisper large-v3","variant":null,"source":{"app":"Buzz","folder":"~/x"},"received":1,"total":2})");
}

TEST(HashCache, KeysBoundsAndDamagedFiles) {
  Temp t;
  found::HashCache c;
  c.put("/m/a.bin", 10, 100, "aa");
  EXPECT_EQ(c.lookup("/m/a.bin", 10, 100), "aa");
  EXPECT_EQ(c.lookup("/m/a.bin", 11, 100), std::nullopt);
  EXPECT_EQ(c.lookup("/m/a.bin", 10, 101), std::nullopt);
  c.put("/m/a.bin/", 11, 100, "bb");  // the same path: replaced
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.lookup("/m/a.bin", 11, 100), "bb");
  for (int i = 0; i < 63; ++i) c.put("/m/" + std::to_string(i), 1, 1, "x");
  c.put("/m/a.bin", 11, 100, "bb");  // present: moved to the end, nothing dropped
  EXPECT_EQ(c.entries.size(), 64u);
  EXPECT_EQ(c.entries.back().path, "/m/a.bin");
  c.put("/m/new", 1, 1, "x");  // a 65th path drops the oldest
  EXPECT_EQ(c.entries.size(), 64u);
  EXPECT_EQ(c.entries.front().path, "/m/1");
  // Saving into a folder that does not exist yet creates it; the file reads back equal.
  const auto file = t.path / "transcribe" / "found-models.json";
  c.save(file);
  EXPECT_EQ(found::HashCache::load(file).entries, c.entries);
  const struct {
    const char* text;
    std::size_t entries;
  } files[] = {
      {"{}", 0},
      {"not json", 0},
      {R"({"entries":[{"path":"/a","bytes":1,"sha256":"x"}]})", 0},
      {R"({"entries":[{"path":"/a","bytes":1,"modifiedMs":2,"sha256":"x","extra":true}]})", 1},
      {R"({"entries":[{"path":"/a","bytes":-1,"modifiedMs":2,"sha256":"x"}]})", 0},
  };
  for (const auto& f : files) {
    std::ofstream(file) << f.text;
    EXPECT_EQ(found::HashCache::load(file).entries.size(), f.entries) << f.text;
  }
  found::HashCache one;
  one.put("/a", 1, 2, "x");
  one.save(file);
  EXPECT_EQ(base::json::parse(std::string(std::istreambuf_iterator<char>(std::ifstream(file).rdbuf()), {}))->dump(),
            R"({"entries":[{"path":"/a","bytes":1,"modifiedMs":2,"sha256":"x"}]})");
}

std::string run_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out;
}

TEST(RealFs, DigestMatchesSha256sumAndStopsWithinOneChunk) {
  Temp t;
  const auto file = t.path / "three-chunks.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < 3 * found::fs::kHashChunk + 17; ++i) out.put(static_cast<char>(i * 31 % 251));
  }
  const found::fs::RealFs real;
  std::vector<std::uint64_t> reports;
  const auto digest = real.sha256(file, [] { return false; }, [&](std::uint64_t n) { reports.push_back(n); });
  ASSERT_TRUE(digest.has_value() && digest->has_value());
  EXPECT_EQ(**digest, run_out("sha256sum '" + file.string() + "'").substr(0, 64));
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{found::fs::kHashChunk, 2 * found::fs::kHashChunk,
                                                 3 * found::fs::kHashChunk, 3 * found::fs::kHashChunk + 17}));
  // Asked to stop after the first chunk: no digest, and nothing more was read.
  reports.clear();
  bool stop = false;
  const auto stopped = real.sha256(file, [&] { return stop; }, [&](std::uint64_t n) {
    reports.push_back(n);
    stop = true;
  });
  ASSERT_TRUE(stopped.has_value());
  EXPECT_FALSE(stopped->has_value());
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{found::fs::kHashChunk}));
  EXPECT_EQ(real.sha256(t.path / "missing", {}, {}).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(real.read_head(file, 4)->size(), 4u);
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe
