#include "settings/seen.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "settings/prefs_fixture.hpp"

namespace movrel_desktop_lib::settings::seen {
namespace {

using detect::rules::SeenApp;
using prefs::LocalPrefs;
using Seen = settings::testing::PrefsFolder;

std::vector<std::string> ids(const std::vector<prefs::SeenApp>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.app_id);
  return out;
}

std::vector<std::string> stored_ids(const std::filesystem::path& file) {
  auto p = LocalPrefs::load_or_create(file);
  return p ? ids(p->seen_apps) : std::vector<std::string>{"<unreadable>"};
}

TEST_F(Seen, NotesNewAppsOnceAndStoresThem) {
  auto seen = SeenApps::load(file_);
  const std::vector<SeenApp> first = {{"a", "A"}, {"b", "B"}, {"a", "A again"}};
  EXPECT_TRUE(seen->note(first));
  EXPECT_EQ(ids(seen->list()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stored_ids(file_), (std::vector<std::string>{"a", "b"}));

  // Nothing new: the file is not written (a changed file stays as it is).
  ASSERT_TRUE(LocalPrefs::update_appearance(file_, prefs::Appearance::Dark));
  const std::string before = file_text();
  const std::vector<SeenApp> again = {{"a", "Renamed"}};
  EXPECT_FALSE(seen->note(again));
  EXPECT_EQ(file_text(), before);

  // Ids compare case-sensitively; a listed app keeps its first name.
  const std::vector<SeenApp> upper = {{"A", "Upper"}, {"b", "Other name"}};
  EXPECT_TRUE(seen->note(upper));
  EXPECT_EQ(seen->list(), (std::vector<prefs::SeenApp>{{"a", "A"}, {"b", "B"}, {"A", "Upper"}}));
  EXPECT_EQ(SeenApps::load(file_)->list(), seen->list());
}

TEST_F(Seen, StopsAtFortyEntries) {
  std::vector<prefs::SeenApp> stored;
  for (int i = 0; i < 39; ++i) stored.push_back({"app" + std::to_string(i), "n"});
  ASSERT_TRUE(LocalPrefs::update_seen_apps(file_, stored));
  auto seen = SeenApps::load(file_);
  const std::vector<SeenApp> three = {{"x", "X"}, {"y", "Y"}, {"z", "Z"}};
  EXPECT_TRUE(seen->note(three));
  EXPECT_EQ(seen->list().size(), kMaxSeenApps);
  EXPECT_EQ(seen->list().back().app_id, "x");
  EXPECT_FALSE(seen->note(three));
  const std::vector<SeenApp> more = {{"w", "W"}};
  EXPECT_FALSE(seen->note(more));
  EXPECT_EQ(stored_ids(file_).size(), kMaxSeenApps);
}

TEST_F(Seen, AFailedStoreIsLoggedAndCaughtUpLater) {
  auto seen = SeenApps::load(file_);
  ASSERT_TRUE(std::filesystem::remove(file_));
  std::filesystem::create_directories(file_ / "blocker");  // the file cannot be read or replaced
  base::log::Capture logs;
  const std::vector<SeenApp> a = {{"a", "A"}};
  EXPECT_TRUE(seen->note(a));
  EXPECT_TRUE(logs.has_part("the apps seen could not be saved: "));
  const auto records = logs.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().target, "movrel_desktop_lib::settings::seen");
  EXPECT_EQ(records.back().level, base::log::Level::warn);

  std::filesystem::remove_all(file_);
  const std::vector<SeenApp> b = {{"b", "B"}};
  EXPECT_TRUE(seen->note(b));
  EXPECT_EQ(stored_ids(file_), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Seen, AnUnreadablePlaceGivesAnEmptyListSilently) {
  std::filesystem::create_directories(file_ / "blocker");
  base::log::Capture logs;
  auto seen = SeenApps::load(file_);
  EXPECT_TRUE(seen->list().empty());
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::settings::seen
