// "facts.json" on disk: the order of the durable write, failures at each step, reading and removal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "session/facts_fixture.hpp"
#include "session/meta.hpp"

namespace movrel_desktop_lib::session::meta {
namespace {

using session::testing::full_facts;
using session::testing::kId;
using session::testing::read_text;
using session::testing::write_text;
namespace fs = std::filesystem;

// The real disk, logging every step and failing those whose log entry begins with one of `fail`.
class ScriptedDisk final : public FactsDisk {
 public:
  std::vector<std::string> log;
  std::vector<std::string> fail;

  bool dir_exists(const fs::path& dir) override { return real().dir_exists(dir); }
  Status create_dirs(const fs::path& dir) override {
    return step("create " + name(dir), [&] { return real().create_dirs(dir); });
  }
  std::expected<int, std::error_code> open_truncate(const fs::path& file) override {
    if (!note("open " + name(file))) return std::unexpected(eio());
    return real().open_truncate(file);
  }
  std::expected<int, std::error_code> open_dir(const fs::path& dir) override {
    if (!note("opendir " + name(dir))) return std::unexpected(eio());
    auto fd = real().open_dir(dir);
    if (fd) dirs_.push_back(*fd);
    return fd;
  }
  // A failing write leaves half the bytes behind, as a full disk would.
  Status write_all(int fd, std::string_view bytes) override {
    if (!note("write")) {
      (void)real().write_all(fd, bytes.substr(0, bytes.size() / 2));
      return std::unexpected(eio());
    }
    return real().write_all(fd, bytes);
  }
  Status full_flush(int fd) override { return step(kind(fd) + " full", [&] { return real().full_flush(fd); }); }
  Status data_sync(int fd) override { return step(kind(fd) + " data", [&] { return real().data_sync(fd); }); }
  Status close(int fd) override {
    auto closed = real().close(fd);
    std::erase(dirs_, fd);
    return step("close", [&] { return closed; });
  }
  Status rename(const fs::path& from, const fs::path& to) override {
    return step("rename " + name(from) + " " + name(to), [&] { return real().rename(from, to); });
  }

 private:
  static FactsDisk& real() { return system_disk(); }
  static std::error_code eio() { return std::make_error_code(std::errc::io_error); }
  // Logs the step; false when it is to fail.
  bool note(std::string entry) {
    log.push_back(std::move(entry));
    for (const auto& f : fail) {
      if (log.back().rfind(f, 0) == 0) return false;
    }
    return true;
  }
  template <class F>
  Status step(std::string entry, F run) {
    if (!note(std::move(entry))) return std::unexpected(eio());
    return run();
  }
  // "queue", "meeting", "meeting/facts.json": names relative to the recordings root's parent.
  static std::string name(const fs::path& p) {
    if (p.filename() == kId) return "meeting";
    if (p.parent_path().filename() == kId) return "meeting/" + p.filename().string();
    return p.filename().string();
  }
  std::string kind(int fd) const { return std::find(dirs_.begin(), dirs_.end(), fd) != dirs_.end() ? "dir" : "file"; }
  std::vector<int> dirs_;
};

using FactsFile = session::testing::RootFolder;

TEST_F(FactsFile, ANewMeetingFolderIsCreatedAndBothFoldersAreFlushed) {
  ScriptedDisk disk;
  ASSERT_TRUE(write_facts(root_, full_facts(), disk));
  EXPECT_EQ(disk.log, (std::vector<std::string>{
                          "create meeting", "open meeting/facts.json.tmp", "write", "file full", "close",
                          "rename meeting/facts.json.tmp meeting/facts.json", "opendir meeting", "dir full", "close",
                          "opendir queue", "dir full", "close"}));
  EXPECT_EQ(read_text(facts_path(kId)), facts_text(full_facts()));
  EXPECT_FALSE(fs::exists(root_ / kId / "facts.json.tmp"));

  disk.log.clear();
  ASSERT_TRUE(write_facts(root_, full_facts(), disk));
  EXPECT_EQ(std::count(disk.log.begin(), disk.log.end(), "opendir queue"), 0) << "the root is flushed only for a new folder";
}

TEST_F(FactsFile, AFailedFullFlushFallsBackToADataSync) {
  ScriptedDisk disk;
  disk.fail = {"file full"};
  ASSERT_TRUE(write_facts(root_, full_facts(), disk));
  EXPECT_EQ(std::count(disk.log.begin(), disk.log.end(), "file data"), 1);
  EXPECT_EQ(read_facts(facts_path(kId)), full_facts());
}

// A failure at any step before the rename leaves the previous file whole and reaches the caller.
TEST_F(FactsFile, AFailedStepKeepsThePreviousFileAndReportsTheError) {
  const std::vector<std::vector<std::string>> failures = {
      {"create"}, {"open"}, {"write"}, {"file full", "file data"}, {"close"}, {"rename"}};
  auto before = full_facts();
  before.app_label = "before";
  ASSERT_TRUE(write_facts(root_, before, system_disk()));
  for (const auto& fail : failures) {
    ScriptedDisk disk;
    disk.fail = fail;
    auto after = full_facts();
    after.app_label = "after, and longer than before so that a torn file would show";
    auto written = write_facts(root_, after, disk);
    ASSERT_FALSE(written) << fail.front();
    EXPECT_EQ(written.error().message(), "Input/output error (os error 5)");
    EXPECT_EQ(read_facts(facts_path(kId)), before) << fail.front();
  }
}

TEST_F(FactsFile, FolderFlushFailuresAreLoggedAndTheWriteStands) {
  base::log::Capture logs;
  ScriptedDisk disk;
  disk.fail = {"dir full", "dir data"};
  ASSERT_TRUE(write_facts(root_, full_facts(), disk));
  EXPECT_EQ(read_facts(facts_path(kId)), full_facts());
  EXPECT_TRUE(logs.has("a folder could not be synced: Input/output error (os error 5)", kTarget));

  logs.clear();
  disk.fail = {"dir full"};
  sync_dir(root_, disk);
  disk.fail = {"opendir"};
  sync_dir(root_, disk);
  EXPECT_TRUE(logs.records().empty()) << "a data sync that works, or a folder that cannot be opened, is not reported";
}

TEST_F(FactsFile, IdsThatAreNotOneFolderNameNeverBecomePaths) {
  base::log::Capture logs;
  for (const std::string& id : std::vector<std::string>{"..", "../escape", "a/b", "", std::string("a\0b", 3)}) {
    auto f = full_facts();
    f.local_id = id;
    auto written = write_facts(root_, f);
    ASSERT_FALSE(written) << id;
    EXPECT_EQ(written.error().kind, FactsError::Kind::BadId);

    // Read from disk: unreadable, and said so.
    auto text = facts_text(f);
    write_text(facts_path("planted"), text);
    EXPECT_FALSE(read_facts(facts_path("planted"))) << id;
  }
  EXPECT_TRUE(logs.has_part("a facts file could not be read: \"../escape\" is not a usable meeting id"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
  write_text(root_.parent_path() / "facts.json", "{}");
  remove_facts(root_, "..");
  EXPECT_TRUE(fs::exists(root_.parent_path() / "facts.json"));
}

TEST_F(FactsFile, ReadingSaysNothingOfAMissingFileAndLogsABrokenOne) {
  base::log::Capture logs;
  EXPECT_FALSE(read_facts(facts_path(kId)));
  EXPECT_TRUE(logs.records().empty());
  write_text(facts_path(kId), R"({"localId":"x","localId":"y"})");
  EXPECT_FALSE(read_facts(facts_path(kId)));
  EXPECT_TRUE(logs.has("a facts file could not be read: duplicate field `localId`", kTarget));
}

TEST_F(FactsFile, RemovalKeepsTheFolderAndIgnoresAMissingFile) {
  base::log::Capture logs;
  ASSERT_TRUE(write_facts(root_, full_facts()));
  write_text(root_ / kId / "mic" / "0000.opus", "opus");
  remove_facts(root_, kId);
  EXPECT_FALSE(fs::exists(facts_path(kId)));
  EXPECT_TRUE(fs::exists(root_ / kId / "mic" / "0000.opus"));
  remove_facts(root_, kId);
  EXPECT_TRUE(logs.records().empty());

  fs::create_directories(facts_path(kId) / "inside");  // a folder where the file belongs cannot be removed
  remove_facts(root_, kId);
  EXPECT_TRUE(logs.has_part("could not remove a facts file: "));
}

}  // namespace
}  // namespace movrel_desktop_lib::session::meta
