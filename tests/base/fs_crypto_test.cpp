#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "base/uuid.hpp"

namespace base = movrel_desktop_lib::base;
namespace stdfs = std::filesystem;

namespace {
stdfs::path temp_dir() {
  auto d = stdfs::temp_directory_path() / ("movrel-base-" + base::uuid_v4());
  stdfs::create_directories(d);
  return d;
}
}  // namespace

TEST(Fs, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
  const auto dir = temp_dir();
  const auto file = dir / "prefs.json";
  ASSERT_TRUE(base::fs::write_atomic(file, "first", {.sync_file = true, .sync_dir = true}));
  ASSERT_TRUE(base::fs::write_atomic(file, "second", {.mode = 0600}));
  EXPECT_EQ(*base::fs::read_all(file), "second");
  EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 1);
  // A folder where the file should be: the write fails and nothing is left behind.
  stdfs::create_directory(dir / "blocked");
  EXPECT_FALSE(base::fs::write_atomic(dir / "blocked", "x"));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 2);
  stdfs::remove_all(dir);
}

TEST(Fs, FixedTemporaryNameIsReusedAfterAnInterruptedWrite) {
  const auto dir = temp_dir();
  const auto file = dir / "prefs.json";
  std::ofstream(dir / "prefs.json.tmp") << "left by a crash, longer than the new text";
  ASSERT_TRUE(base::fs::write_atomic(file, "new", {.fixed_temp = true}));
  EXPECT_EQ(*base::fs::read_all(file), "new");
  EXPECT_FALSE(stdfs::exists(dir / "prefs.json.tmp"));
  stdfs::remove_all(dir);
}

TEST(Fs, CreateDirsAndPlainNames) {
  const auto dir = temp_dir();
  EXPECT_TRUE(base::fs::create_dirs(dir / "a" / "b" / "c"));
  EXPECT_TRUE(stdfs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_FALSE(base::fs::read_all(dir / "missing"));
  stdfs::remove_all(dir);
  for (const char* ok : {"0001.opus", "a.b", "9f1c"}) EXPECT_TRUE(base::fs::is_plain_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/abs"}) EXPECT_FALSE(base::fs::is_plain_name(bad)) << bad;
  EXPECT_FALSE(base::fs::is_plain_name(std::string_view("a\0b", 3)));
}

TEST(Crypto, KnownDigestsAndBase64) {
  EXPECT_EQ(base::crypto::hex(base::crypto::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto d = base::crypto::sha256("");
  EXPECT_EQ(base::crypto::base64(d), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  base::crypto::Sha256 inc;
  inc.update("a");
  inc.update("bc");
  EXPECT_EQ(inc.finish(), base::crypto::sha256("abc"));

  struct Case {
    std::string plain, b64, url;
  } cases[] = {{"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"}, {"\xfb\xff", "+/8=", "-_8"}};
  for (const auto& c : cases) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.plain.data()), c.plain.size());
    EXPECT_EQ(base::crypto::base64(bytes), c.b64);
    EXPECT_EQ(base::crypto::base64url(bytes), c.url);
    auto back = base::crypto::base64_decode(c.b64);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), c.plain);
  }
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9"}) EXPECT_FALSE(base::crypto::base64_decode(bad)) << bad;
  EXPECT_EQ(base::crypto::random_bytes(16).size(), 16u);
}

TEST(Uuid, VersionFourForm) {
  const auto a = base::uuid_v4();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_NE(a, base::uuid_v4());
}
