#include "settings/prefs.hpp"

#include <regex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/time.hpp"
#include "settings/prefs_fixture.hpp"

namespace movrel_desktop_lib::settings::prefs {
namespace {

using Prefs = settings::testing::PrefsFolder;

api::types::ServerSettings sample_settings() {
  api::types::ServerSettings s;
  s.record_mode = api::types::RecordMode::Ask;
  s.consent_line = {"E", "A"};
  s.min_app_version = {"1.0.0", "1.0.0"};
  s.server_time = base::time::parse_rfc3339("2026-01-02T03:04:05Z").value();
  return s;
}

// A workspace-settings object as the service may send it: short forms and absent defaults.
const std::string kSettingsJson =
    R"({"recordMode":"auto","extraApps":[],"language":"ar","consentLine":{"en":"E","ar":"A"},)"
    R"("minAppVersion":"1.2.0","serverTime":"2026-01-02T03:04:05.120+01:00"})";

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::string fresh_text(const std::string& install_id) {
  return "{\n"
         "  \"installId\": \"" + install_id + "\",\n"
         "  \"micDeviceId\": null,\n"
         "  \"startAtSignIn\": true,\n"
         "  \"autostartPath\": null,\n"
         "  \"badgeVisible\": false,\n"
         "  \"badgePosition\": null,\n"
         "  \"seenApps\": [],\n"
         "  \"firstRunDone\": false,\n"
         "  \"callAudioFailed\": false,\n"
         "  \"lastAccount\": null,\n"
         "  \"lastSettings\": null,\n"
         "  \"appearance\": \"system\"\n"
         "}";
}

TEST_F(Prefs, MissingFileIsCreatedWithDefaultsInTheFixedLayout) {
  auto p = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE(std::regex_match(p->install_id, kUuid)) << p->install_id;
  LocalPrefs expected;
  expected.install_id = p->install_id;
  EXPECT_EQ(*p, expected);
  EXPECT_EQ(file_text(), fresh_text(p->install_id));

  auto again = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->install_id, p->install_id);
  EXPECT_TRUE(others().empty());
}

TEST_F(Prefs, FullRecordLayoutAndByteIdenticalResave) {
  LocalPrefs p;
  p.install_id = "id-1";
  p.mic_device_id = "coreaudio:BuiltIn\"Mic\"";
  p.badge_visible = true;
  p.badge_position = std::array<std::int32_t, 2>{-12, 2147483647};
  p.seen_apps = {{"com.example.chat", "Chat \xd8\xb9"}};
  p.last_account = StoredAccount{"u1", "Name", "e@x", "ar", "w1", "WS", "admin", "d1"};
  p.last_settings = CachedSettings{"u1", sample_settings()};
  p.appearance = Appearance::Dark;
  ASSERT_TRUE(LocalPrefs::save(p, file_));
  const std::string text = file_text();
  EXPECT_EQ(text,
            "{\n"
            "  \"installId\": \"id-1\",\n"
            "  \"micDeviceId\": \"coreaudio:BuiltIn\\\"Mic\\\"\",\n"
            "  \"startAtSignIn\": true,\n"
            "  \"autostartPath\": null,\n"
            "  \"badgeVisible\": true,\n"
            "  \"badgePosition\": [\n"
            "    -12,\n"
            "    2147483647\n"
            "  ],\n"
            "  \"seenApps\": [\n"
            "    {\n"
            "      \"appId\": \"com.example.chat\",\n"
            "      \"name\": \"Chat \xd8\xb9\"\n"
            "    }\n"
            "  ],\n"
            "  \"firstRunDone\": false,\n"
            "  \"callAudioFailed\": false,\n"
            "  \"lastAccount\": {\n"
            "    \"userId\": \"u1\",\n"
            "    \"name\": \"Name\",\n"
            "    \"email\": \"e@x\",\n"
            "    \"locale\": \"ar\",\n"
            "    \"workspaceId\": \"w1\",\n"
            "    \"workspaceName\": \"WS\",\n"
            "    \"role\": \"admin\",\n"
            "    \"deviceId\": \"d1\"\n"
            "  },\n"
            "  \"lastSettings\": {\n"
            "    \"userId\": \"u1\",\n"
            "    \"settings\": {\n"
            "      \"recordMode\": \"ask\",\n"
            "      \"extraApps\": [],\n"
            "      \"pausedUntil\": null,\n"
            "      \"language\": \"en\",\n"
            "      \"consentLine\": {\n"
            "        \"en\": \"E\",\n"
            "        \"ar\": \"A\"\n"
            "      },\n"
            "      \"minAppVersion\": {\n"
            "        \"mac\": \"1.0.0\",\n"
            "        \"windows\": \"1.0.0\"\n"
            "      },\n"
            "      \"privateAllowed\": true,\n"
            "      \"deviceTranscription\": false,\n"
            "      \"expectedLanguages\": [\n"
            "        \"ar\",\n"
            "        \"en\"\n"
            "      ],\n"
            "      \"serverTime\": \"2026-01-02T03:04:05Z\"\n"
            "    }\n"
            "  },\n"
            "  \"appearance\": \"dark\"\n"
            "}");
  auto back = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  ASSERT_TRUE(LocalPrefs::save(*back, file_));
  EXPECT_EQ(file_text(), text);
}

TEST_F(Prefs, AbsentKeysTakeTheirDefaultsAndUnknownKeysGo) {
  struct Case {
    const char* text;
    bool new_id;  // a blank installation id is replaced and saved at once
  };
  const Case cases[] = {
      {"{}", true},
      {R"({"installId":"   "})", true},
      {R"({"installId":"keep-me","micDeviceId":null,"lastAccount":null,"lastSettings":null,"other":{"x":1}})", false},
  };
  for (const auto& c : cases) {
    write_file(c.text);
    auto p = LocalPrefs::load_or_create(file_);
    ASSERT_TRUE(p) << c.text;
    LocalPrefs expected;
    expected.install_id = c.new_id ? p->install_id : "keep-me";
    EXPECT_EQ(*p, expected) << c.text;
    EXPECT_TRUE(p->start_at_sign_in);
    if (c.new_id) {
      EXPECT_TRUE(std::regex_match(p->install_id, kUuid)) << c.text;
      EXPECT_EQ(file_text(), fresh_text(p->install_id)) << c.text;
    } else {
      EXPECT_EQ(file_text(), c.text) << "a plain load does not rewrite";
      ASSERT_TRUE(LocalPrefs::update_badge_visible(file_, false));
      EXPECT_EQ(file_text(), fresh_text("keep-me"));
    }
    EXPECT_TRUE(others().empty());
  }
}

TEST_F(Prefs, CachedSettingsAreReadAndRewrittenByTheirOwnRecord) {
  write_file(R"({"installId":"i","lastSettings":{"userId":"u","settings":)" + kSettingsJson + "}}");
  auto p = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->last_settings);
  const auto& s = p->last_settings->settings;
  EXPECT_EQ(s.min_app_version, (api::types::MinAppVersion{"1.2.0", "1.2.0"}));
  EXPECT_TRUE(s.private_allowed);
  EXPECT_EQ(s.expected_languages, api::types::expected_languages_by_default());
  ASSERT_TRUE(LocalPrefs::update_badge_visible(file_, true));
  const std::string text = file_text();
  EXPECT_NE(text.find("\"serverTime\": \"2026-01-02T02:04:05.120Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"windows\": \"1.2.0\""), std::string::npos) << text;
  auto again = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->last_settings, p->last_settings);
}

// "Paused until further notice" is the service's last representable second: the cached settings
// keep it as it came, and the file stays readable with the same installation.
TEST_F(Prefs, AnIndefinitePauseIsCachedUnchanged) {
  const std::string until = "9999-12-31T23:59:59Z";
  std::string settings = kSettingsJson;
  settings.insert(1, R"("pausedUntil":")" + until + R"(",)");
  write_file(R"({"installId":"i","lastSettings":{"userId":"u","settings":)" + settings + "}}");
  auto p = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->install_id, "i");
  ASSERT_TRUE(p->last_settings && p->last_settings->settings.paused_until);
  EXPECT_EQ(base::time::format_rfc3339(*p->last_settings->settings.paused_until), until);
  ASSERT_TRUE(LocalPrefs::update_cached_settings(file_, "u", p->last_settings->settings));
  EXPECT_NE(file_text().find("\"pausedUntil\": \"" + until + "\""), std::string::npos) << file_text();
  auto again = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->install_id, "i");
  EXPECT_EQ(again->last_settings, p->last_settings);
}

TEST_F(Prefs, AppearanceReadsAnyValue) {
  const std::pair<const char*, Appearance> cases[] = {
      {R"("dark")", Appearance::Dark}, {R"("light")", Appearance::Light}, {R"("DARK")", Appearance::System},
      {"2", Appearance::System},       {"null", Appearance::System},      {R"({"a":[1]})", Appearance::System},
  };
  for (const auto& [value, want] : cases) {
    write_file(std::string(R"({"installId":"i","appearance":)") + value + "}");
    auto p = LocalPrefs::load_or_create(file_);
    ASSERT_TRUE(p) << value;
    EXPECT_EQ(p->appearance, want) << value;
  }
}

TEST_F(Prefs, UnreadableFileIsSetAsideAndStartedAgain) {
  const char* cases[] = {
      "not json",
      R"({"installId":"i","badgeVisible":tr)",
      R"({"installId":"i","installId":"j"})",
      R"({"installId":"i","seenApps":[{"appId":"a","name":"n","name":"m"}]})",
      R"({"installId":"i"} {})",
      R"({"installId":null})",
      R"({"installId":"i","startAtSignIn":null})",
      R"({"installId":"i","seenApps":null})",
      R"({"installId":"i","seenApps":[{"appId":"a"}]})",
      R"({"installId":"i","badgePosition":[1]})",
      R"({"installId":"i","badgePosition":[1,2,3]})",
      R"({"installId":"i","badgePosition":[2147483648,0]})",
      R"({"installId":"i","badgePosition":[1.5,0]})",
      R"({"installId":"i","lastAccount":{"userId":"u","name":"n","email":"e","locale":"l","workspaceId":"w","workspaceName":"W","role":"r"}})",
      R"({"installId":"i","lastSettings":{"userId":"u","settings":null}})",
      R"({"installId":"i","lastSettings":{"userId":"u","settings":{"recordMode":"ask"}}})",
      R"({"installId":"i","lastSettings":{"userId":"u","settings":{"recordMode":"ask","extraApps":[],"language":"en","consentLine":{"en":"E","ar":"A"},"minAppVersion":{"mac":"1"},"serverTime":"2026-01-02T03:04:05Z"}}})",
      R"({"installId":"i","lastSettings":{"userId":"u","settings":{"recordMode":"ask","extraApps":[],"language":"en","consentLine":{"en":"E","ar":"A"},"minAppVersion":"1","privateAllowed":null,"serverTime":"2026-01-02T03:04:05Z"}}})",
      "{\"installId\":\"\xff\xfe\"}",
      "[]",
      "",
  };
  const std::regex set_aside_name("prefs\\.json\\.corrupt-\\d{8}T\\d{9}Z");
  for (const char* text : cases) {
    std::filesystem::remove_all(dir_);
    write_file(text);
    base::log::Capture logs;
    auto p = LocalPrefs::load_or_create(file_);
    ASSERT_TRUE(p) << text;
    EXPECT_NE(p->install_id, "i") << text;
    EXPECT_EQ(file_text(), fresh_text(p->install_id)) << text;
    const auto names = others();
    ASSERT_EQ(names.size(), 1u) << text;
    EXPECT_TRUE(std::regex_match(names[0], set_aside_name)) << names[0];
    EXPECT_EQ(base::fs::read_all(dir_ / names[0]).value_or(""), text) << "the unreadable file is kept as it was";
    EXPECT_TRUE(logs.has("prefs.json could not be read; set aside as " + names[0] + ", started again",
                         "movrel_desktop_lib::settings::prefs"))
        << text;
  }
}

TEST_F(Prefs, AFileThatCannotBeSetAsideStaysAndTheErrorIsReported) {
  // A folder so deep that "prefs.json" can be named in it but the longer set-aside name cannot.
  std::string deep = root_.string();
  while (deep.size() < 4070) deep += "/" + std::string(std::min<std::size_t>(200, 4070 - deep.size()), 'd');
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  {
    const int dir_fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    const int fd = ::openat(dir_fd, "prefs.json", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "not json", 8), 8);
    ::close(fd);
    ::close(dir_fd);
  }
  const std::filesystem::path file = std::filesystem::path(deep) / "prefs.json";

  base::log::Capture logs;
  auto p = LocalPrefs::load_or_create(file);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, std::errc::filename_too_long);
  EXPECT_TRUE(logs.has("prefs.json could not be read and could not be set aside: " + p.error().message(),
                       "movrel_desktop_lib::settings::prefs"));
  EXPECT_FALSE(LocalPrefs::update_badge_visible(file, true));
  EXPECT_EQ(base::fs::read_all(file).value_or(""), "not json");
}

TEST(PrefsNames, SetAsideNameCarriesTheUtcTimeToTheMillisecond) {
  using namespace std::chrono;
  const auto t = sys_days(year(2025) / January / 2) + hours(3) + minutes(4) + seconds(5) + milliseconds(678);
  EXPECT_EQ(set_aside_name(time_point_cast<system_clock::duration>(t)), "prefs.json.corrupt-20250102T030405678Z");
}

TEST_F(Prefs, FailuresOfTheFileLayerReachTheCallerAndChangeNothing) {
  // The preferences path is a folder: reading fails with something other than "missing".
  std::filesystem::create_directories(file_ / "inner");
  bool changed = false;
  auto p = LocalPrefs::load_or_create(file_);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, std::errc::is_a_directory);
  auto u = LocalPrefs::update(file_, [&](LocalPrefs&) { changed = true; });
  ASSERT_FALSE(u);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(std::filesystem::is_directory(file_ / "inner"));
  EXPECT_EQ(others().size(), 0u);

  // The data folder is a plain file: nothing can be created under it.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(root_);
  ASSERT_TRUE(base::fs::write_atomic(dir_, "a file where the folder should be"));
  auto q = LocalPrefs::load_or_create(file_);
  ASSERT_FALSE(q);
  EXPECT_FALSE(q.error().message().empty());
  EXPECT_FALSE(LocalPrefs::update_appearance(file_, Appearance::Dark));
  EXPECT_EQ(base::fs::read_all(dir_).value_or(""), "a file where the folder should be");
}

TEST_F(Prefs, AFailedSaveLeavesTheSavedFileWhole) {
  ASSERT_TRUE(LocalPrefs::update_badge_position(file_, 10, 20));
  const std::string before = file_text();

  // A file-size limit makes the write of a larger file fail after the temporary file was started.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = before.size() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = LocalPrefs::update_seen_apps(file_, std::vector<SeenApp>(20, SeenApp{"com.example.long.identifier", "A name"}));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::file_too_large);
  EXPECT_EQ(file_text(), before);
  auto p = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->badge_position, (std::array<std::int32_t, 2>{10, 20}));
}

TEST_F(Prefs, EachChangeSetsItsFields) {
  ASSERT_TRUE(LocalPrefs::update_badge_position(file_, -5, 7));
  ASSERT_TRUE(LocalPrefs::update_appearance(file_, Appearance::Light));
  ASSERT_TRUE(LocalPrefs::update_mic_device(file_, "coreaudio:X"));
  ASSERT_TRUE(LocalPrefs::update_first_run_done(file_, true));
  ASSERT_TRUE(LocalPrefs::update_seen_apps(file_, {{"a", "A"}}));
  ASSERT_TRUE(LocalPrefs::update_last_account(file_, StoredAccount{"u", "n", "e", "l", "w", "W", "r", "d"}));
  ASSERT_TRUE(LocalPrefs::update_cached_settings(file_, "u", sample_settings()));
  ASSERT_TRUE(LocalPrefs::update_badge_visible(file_, true));
  ASSERT_TRUE(LocalPrefs::update_start_at_sign_in(file_, true));
  auto p = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->badge_position, (std::array<std::int32_t, 2>{-5, 7}));
  EXPECT_EQ(p->appearance, Appearance::Light);
  EXPECT_EQ(p->mic_device_id, "coreaudio:X");
  EXPECT_TRUE(p->first_run_done);
  EXPECT_TRUE(p->call_audio_failed);
  EXPECT_EQ(p->seen_apps, (std::vector<SeenApp>{{"a", "A"}}));
  EXPECT_EQ(p->last_account->device_id, "d");
  EXPECT_EQ(p->last_settings, (CachedSettings{"u", sample_settings()}));
  EXPECT_TRUE(p->badge_visible);
  EXPECT_TRUE(p->start_at_sign_in);
  EXPECT_EQ(p->autostart_path, std::filesystem::read_symlink("/proc/self/exe").string());

  ASSERT_TRUE(LocalPrefs::update_start_at_sign_in(file_, false));
  ASSERT_TRUE(LocalPrefs::update_mic_device(file_, std::nullopt));
  ASSERT_TRUE(LocalPrefs::update_last_account(file_, std::nullopt));
  ASSERT_TRUE(LocalPrefs::update_first_run_done(file_, false));
  ASSERT_TRUE(LocalPrefs::update_autostart_path(file_, "/opt/movrel"));
  p = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->start_at_sign_in);
  EXPECT_EQ(p->autostart_path, "/opt/movrel");
  EXPECT_EQ(p->mic_device_id, std::nullopt);
  EXPECT_EQ(p->last_account, std::nullopt);
  EXPECT_FALSE(p->call_audio_failed);
}

TEST_F(Prefs, ConcurrentUpdatesAllLand) {
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kEach; ++i) {
          auto r = LocalPrefs::update(file_, [&](LocalPrefs& p) {
            p.seen_apps.push_back({std::to_string(t) + "." + std::to_string(i), "n"});
          });
          ASSERT_TRUE(r);
        }
      });
    }
    // Meanwhile readers load the same file under the same lock.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(LocalPrefs::load_or_create(file_));
  }
  auto p = LocalPrefs::load_or_create(file_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seen_apps.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(others().empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::settings::prefs
