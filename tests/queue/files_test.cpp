// Piece file digests and deletions confined to a meeting's folder.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "fixture.hpp"
#include "base/fs.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::testing {
namespace {

namespace worker = queue::worker;
constexpr std::string_view kWorker = "movrel_desktop_lib::queue::worker";

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    root_ = dir_ / "queue";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  fs::path root_;
};

TEST_F(FilesTest, DigestMatchesTheOpensslTool) {
  const fs::path file = dir_ / "piece.opus";
  std::string bytes;
  for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>(i * 31 % 256);
  write_bytes(file, bytes);
  const std::string expected =
      run_shell("openssl dgst -sha256 -binary " + shell_quote(file.string()) + " | base64 -w0");
  auto digest = worker::file_sha256_b64(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, expected);
  EXPECT_EQ(digest->size(), 44u);

  auto missing = worker::file_sha256_b64(dir_ / "gone.opus");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, PieceDeletionStaysInsideTheMeetingFolder) {
  const fs::path folder = root_ / "m1";
  const fs::path inside = folder / "mic" / "0000.opus";
  const fs::path other = root_ / "m2" / "mic" / "0000.opus";
  const fs::path outside = dir_ / "precious.txt";
  for (const auto& p : {inside, other, outside}) write_bytes(p, "x");

  base::log::Capture logs;
  worker::delete_piece_file(folder, inside);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(logs.records().empty());

  struct Refused {
    fs::path path;
    fs::path victim;
  };
  for (const auto& [path, victim] : {Refused{folder / ".." / ".." / "precious.txt", outside},
                                     Refused{folder / "mic" / ".." / ".." / "m2" / "mic" / "0000.opus", other},
                                     Refused{other, other}, Refused{folder, folder}}) {
    logs.clear();
    worker::delete_piece_file(folder, path);
    EXPECT_TRUE(fs::exists(victim)) << path;
    EXPECT_TRUE(logs.has("refusing to delete a file outside the meeting's folder", kWorker)) << path;
  }

  logs.clear();
  worker::delete_piece_file(folder, inside);  // already gone
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(FilesTest, DeletionsNeverFollowLinksOutOfTheFolder) {
  const fs::path folder = root_ / "m1";
  const fs::path elsewhere = dir_ / "elsewhere";
  write_bytes(elsewhere / "0000.opus", "keep");
  write_bytes(elsewhere / "deep" / "file", "keep");
  fs::create_directories(folder);
  fs::create_directory_symlink(elsewhere, folder / "mic");
  fs::create_symlink(elsewhere / "0000.opus", folder / "link.opus");

  base::log::Capture logs;
  // Lexically inside, but "mic" is a link: the file it leads to stays.
  worker::delete_piece_file(folder, folder / "mic" / "0000.opus");
  EXPECT_TRUE(fs::exists(elsewhere / "0000.opus"));
  EXPECT_TRUE(logs.has_part("could not delete a confirmed piece: "));

  // A link as the piece itself is removed, not its target.
  worker::delete_piece_file(folder, folder / "link.opus");
  EXPECT_FALSE(fs::is_symlink(folder / "link.opus"));
  EXPECT_TRUE(fs::exists(elsewhere / "0000.opus"));

  // Removing the whole folder removes the links and leaves their targets.
  EXPECT_TRUE(worker::delete_meeting_files(root_, "m1", {}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(elsewhere / "0000.opus"));
  EXPECT_TRUE(fs::exists(elsewhere / "deep" / "file"));

  // A meeting folder that is itself a link: the link goes, the target stays.
  fs::create_directory_symlink(elsewhere, root_ / "m2");
  EXPECT_TRUE(worker::delete_meeting_files(root_, "m2", {}));
  EXPECT_TRUE(fs::exists(elsewhere / "deep" / "file"));
}

TEST_F(FilesTest, MeetingFilesAreDeletedWholeAndOnlyForUsableIds) {
  const fs::path folder = root_ / "m1";
  const fs::path mic = folder / "mic" / "0000.opus";
  write_bytes(mic, "a");
  write_bytes(folder / "call" / "0000.opus", "b");
  write_bytes(folder / "facts.json", "{}");
  write_bytes(folder / "mic" / "0001.opus.partial", "c");
  const fs::path paths[] = {mic, dir_ / "precious.txt"};
  write_bytes(dir_ / "precious.txt", "keep");

  EXPECT_TRUE(worker::delete_meeting_files(root_, "m1", paths));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(dir_ / "precious.txt"));

  EXPECT_TRUE(worker::delete_meeting_files(root_, "never-existed", {}));

  write_bytes(root_ / "keep" / "facts.json", "{}");
  for (const std::string& id : std::vector<std::string>{"", "a/b", "..", ".", "a.b", std::string(65, 'k')}) {
    EXPECT_FALSE(worker::delete_meeting_files(root_, id, {})) << id;
  }
  EXPECT_TRUE(fs::exists(root_ / "keep" / "facts.json"));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(FilesTest, TidyRemovesOnlyEmptyFolders) {
  fs::create_directories(root_ / "m1" / "mic");
  fs::create_directories(root_ / "m1" / "call");
  write_bytes(root_ / "m1" / "facts.json", "{}");
  worker::tidy_empty_dirs(root_, "m1");
  EXPECT_FALSE(fs::exists(root_ / "m1" / "mic"));
  EXPECT_FALSE(fs::exists(root_ / "m1" / "call"));
  EXPECT_TRUE(fs::exists(root_ / "m1" / "facts.json"));

  fs::remove(root_ / "m1" / "facts.json");
  worker::tidy_empty_dirs(root_, "m1");
  EXPECT_FALSE(fs::exists(root_ / "m1"));
}

TEST(ConfinedPaths, InsideComparesWholeComponents) {
  struct Case {
    const char* folder;
    const char* path;
    bool inside;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"/q/m1", "/q/m1/mic/0000.opus", true},
           {"/q/m1/", "/q/m1/mic/0000.opus", true},
           {"/q/m1", "/q/m1", false},
           {"/q/m1", "/q/m1/", false},
           {"/q/m1", "/q/m10/mic/0000.opus", false},
           {"/q/m1", "/q/m1/../m2/x", false},
           {"/q/m1", "/q/m1/mic/../x", false},
           {"/q/m1", "q/m1/x", false},
       }) {
    EXPECT_EQ(base::fs::inside(c.folder, c.path), c.inside) << c.folder << " " << c.path;
  }
}

// Ids in messages: bytes of text that is not well-formed UTF-8 are shown as escapes, so a message
// never carries broken text; well-formed text passes as it is.
TEST(Quoted, EscapesTextThatIsNotWellFormed) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"m-1", R"("m-1")"},
           {"a\"b\n", R"("a\"b\n")"},
           {"caf\xC3\xA9", "\"caf\xC3\xA9\""},             // two-byte form
           {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},   // four-byte form
           {"\xC0\x80", R"("\xc0\x80")"},                  // overlong
           {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // surrogate
           {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
           {"\xE2\x82", R"("\xe2\x82")"},                  // cut short
           {"\x80", R"("\x80")"},                          // stray continuation
           {"\xC3\xA9\xFF", R"("\xc3\xa9\xff")"},          // one bad byte escapes all
       }) {
    EXPECT_EQ(queue::quoted(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
