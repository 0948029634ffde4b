// The whole program as a user meets it: the local build of the app on a virtual display with a
// window manager and a session bus, a simulated computer in which a Zoom meeting is going on, the
// fake service in this process, and the system browser played by headless Chromium. The user signs
// in, finishes the first run, lets the meeting be recorded, stops it, finds it among the tray's
// recent meetings, and switches to Arabic and dark. Each step waits for a fact of the program's
// state (what the service holds, the preferences file) and leaves a picture of the screen in the
// output folder for review; only where the program's state cannot be read (which way the page
// reads) does a check look at pixels.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "whole_program/process.hpp"
#include "whole_program/screen.hpp"

namespace movrel_desktop_lib {
namespace {

namespace fs = std::filesystem;
namespace fake = testing::fake_service;
using testing::eventually;
using testing::whole::Process;
using testing::whole::Screen;
using testing::whole::TopWindow;
using namespace std::chrono_literals;

// Bounds for a slow, shared machine under the sanitizers; a guard, never a measure of speed.
constexpr auto kStep = std::chrono::milliseconds(120'000);

// Line by line, so that a run stopped from outside still shows how far it came.
[[maybe_unused]] const int kLineBuffered = std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

fs::path binary_dir() { return fs::path(std::getenv("MOVREL_BINARY_DIR")); }
fs::path source_dir() { return fs::path(std::getenv("MOVREL_SOURCE_DIR")); }

std::string read_text(const fs::path& file) { return base::fs::read_all(file).value_or(""); }

// The system browser: every link the program opens is noted and, when `follow`, loaded by headless
// Chromium, which follows the sign-in page's redirect back to the program and keeps a picture of
// where it ended. Only links to this machine are followed: the test reaches no other host.
void write_browser(const fs::path& bin, const fs::path& work, const fs::path& out, bool follow) {
  fs::create_directories(bin);
  const fs::path opener = bin / "xdg-open";
  std::ofstream script(opener);
  script << "#!/bin/sh\n"
         << "echo \"$1\" >> '" << (work / "opened.txt").string() << "'\n";
  if (follow) {
    script << "case \"$1\" in http://127.0.0.1:*) ;; *) exit 0 ;; esac\n"
           << "exec /usr/bin/chromium --headless=new --no-sandbox --disable-gpu --no-first-run"
           << " --disable-background-networking --disable-component-update --disable-sync"
           << " --user-data-dir='" << (work / "chromium").string() << "' --window-size=800,600"
           << " --screenshot='" << (out / "02-browser.png").string() << "' \"$1\" >> '"
           << (work / "browser.log").string() << "' 2>&1\n";
  }
  script.close();
  fs::permissions(opener, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = binary_dir() / "whole-program" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(out_);
    fs::create_directories(out_);
    work_ = fs::temp_directory_path() / ("whole-program-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_ / "home");
    write_browser(work_ / "bin", work_, out_, true);

    auto settings = fake::sample_settings();
    settings.record_mode = api::types::RecordMode::Auto;
    fake_.set_settings(settings);
  }

  void TearDown() override {
    if (app_) app_->stop(30s);
    app_.reset();
    std::error_code ec;
    fs::copy_file(log_file(), out_ / "movrel.log", fs::copy_options::overwrite_existing, ec);
    fs::remove_all(work_, ec);
  }

  // The shipped program, or the local one against the fake service in the simulated computer.
  void start_app(bool local) {
    const char* path = std::getenv("PATH");
    app_.emplace(
        std::vector<std::string>{(binary_dir() / (local ? "movrel-desktop-local" : "movrel-desktop")).string()},
        std::vector<std::string>{
            "HOME=" + (work_ / "home").string(),
            "PATH=" + (work_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
            "MOVREL_SERVICE_URL=" + fake_.web_url(),
            "MOVREL_SIM_WORLD=" + (source_dir() / "tests" / "whole_program" / "meeting.json").string(),
            "LANGUAGE=en", "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=",
            // Leaks are the unit tests' business; here the program's exit status must be its own.
            "ASAN_OPTIONS=detect_leaks=0",
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=" +
                (source_dir() / "tests" / "whole_program" / "ubsan.supp").string(),
        },
        out_ / "program-output.txt");
    ASSERT_GT(app_->pid(), 0);
  }

  fs::path data_dir() const { return work_ / "home" / "Library" / "Application Support" / "com.movrel.desktop"; }
  fs::path log_file() const { return work_ / "home" / "Library" / "Logs" / "com.movrel.desktop" / "movrel.log"; }
  std::string log() const { return read_text(log_file()); }

  // The program's preferences file, once it holds `key` with `value`.
  bool prefs_say(const std::string& key, const base::json::Value& value) const {
    const auto prefs = base::json::parse_lenient(read_text(data_dir() / "prefs.json"));
    return prefs && prefs->is_object() && prefs->contains(key) && prefs->at(key) == value;
  }

  // One of the program's own windows of this width (the configuration's), once it is shown.
  // Once its page has painted: what the user waits for before acting.
  std::optional<TopWindow> window_of_width(int width) {
    const int pid = app_->pid();
    auto found = screen_.wait_for_window([&](const TopWindow& w) { return w.pid == pid && w.width == width; }, kStep);
    if (found && !screen_.wait_painted(*found, kStep)) return std::nullopt;
    return found;
  }

  void picture(const std::string& name) {
    // The last frame must reach the X server before the picture: a short settle, not a check.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(screen_.save_png(out_ / (name + ".png"))) << name;
  }

  std::string describe() {
    std::string text = "windows:";
    for (const auto& w : screen_.windows()) {
      text += "\n  '" + w.title + "' pid " + std::to_string(w.pid) + " at " + std::to_string(w.x) + "," +
              std::to_string(w.y) + " " + std::to_string(w.width) + "x" + std::to_string(w.height);
    }
    text += "\nservice:";
    for (const auto route : {fake::Route::Token, fake::Route::GetSettings, fake::Route::CreateMeeting,
                             fake::Route::PieceConfirm, fake::Route::Finish, fake::Route::Recent}) {
      text += "\n  " + std::string(fake::route_name(route)) + ":";
      for (const auto& r : fake_.requests(route)) text += " " + std::to_string(r.status);
    }
    return text + "\nlog:\n" + log();
  }

  // A left click on the tray icon, as the tray host reports it, at the screen's top right corner
  // like a menu bar's; the popover once shown, focused for the keys.
  std::optional<TopWindow> open_tray() {
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(app_->pid()) + "-1";
    const int pid = app_->pid();
    const auto shown = [&](const TopWindow& w) { return w.pid == pid && w.width == 340; };
    if (!screen_.wait_gone(shown, 0ms)) return screen_.wait_for_window(shown, 0ms);
    const std::string call = "gdbus call --session --timeout 10 --dest " + item +
                             " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 1000 4"
                             " >/dev/null";
    if (std::system(call.c_str()) != 0) return std::nullopt;
    auto tray = window_of_width(340);
    if (tray) screen_.focus(*tray);
    return tray;
  }

  // From the tray's footer: the last control is Quit, the one above it Settings. The settings
  // window takes the focus as it opens.
  std::optional<TopWindow> open_settings() {
    if (!open_tray()) return std::nullopt;
    screen_.key("End");
    screen_.key("Up");
    screen_.key("Return");
    auto settings = window_of_width(520);
    // The page asks for the settings record as it opens; its controls take the focus once it is there.
    if (settings && !screen_.wait_settled(*settings, kStep)) return std::nullopt;
    return settings;
  }

  void choose_dark(int stops_before);

  // The settings footer's buttons start at the inline start: at the window's right once the page
  // reads right to left.
  bool reads_right_to_left(const TopWindow& settings) {
    const auto span = screen_.ink_columns(settings, settings.height - 44, settings.height - 16);
    return span && span->first > settings.width - 1 - span->second;
  }

  fake::FakeService fake_;
  Screen screen_;
  fs::path out_;
  fs::path work_;
  std::optional<Process> app_;
};

// The settings page by keys alone. Controls that are off (without an account) take no focus; a
// choice group is one stop whose choices the arrow keys walk.
void WholeProgram::choose_dark(int stops_before) {
  for (int i = 0; i < stops_before + 1; ++i) screen_.key("Tab");
  screen_.key("Right");
  screen_.key("Right");
  screen_.key("space");
}

TEST_F(WholeProgram, WithoutAnAccountTheSignInWindowOpensAndTheTrayLeadsToSettingsWhereDarkIsChosen) {
  ASSERT_TRUE(screen_.ok());
  // The built-in service is not on this machine: nothing here may start a sign-in towards it.
  write_browser(work_ / "bin", work_, out_, false);
  start_app(false);
  ASSERT_TRUE(window_of_width(420)) << describe();
  picture("signed-out-1-sign-in");
  ASSERT_TRUE(open_tray()) << describe();
  picture("signed-out-2-tray");
  ASSERT_TRUE(open_settings()) << describe();
  choose_dark(1);  // the microphone
  ASSERT_TRUE(eventually([&] { return prefs_say("appearance", "dark"); }, kStep)) << describe();
  picture("signed-out-3-settings-dark");
  EXPECT_EQ(read_text(work_ / "opened.txt"), "");
}

// The simulated meeting is going on from the program's start, before anybody signs in: it is
// recorded once the account and its settings arrive.
TEST_F(WholeProgram, SignInFirstRunARecordedMeetingSentThenArabicAndDark) {
  ASSERT_TRUE(screen_.ok());
  start_app(true);

  // Not signed in: the program opens its sign-in window.
  const auto sign_in = window_of_width(420);
  ASSERT_TRUE(sign_in) << describe();
  picture("01-sign-in");
  // With nothing focused in the page, Enter starts the sign-in. On a loaded machine the window may
  // not have the keyboard yet when it first paints, and the key is lost: the user presses again.
  // Enter starts a sign-in only when none is under way, so a second press changes nothing.
  // The browser then opens the service's link page, which sends it back to the program with a code.
  ASSERT_TRUE(eventually([&] {
    screen_.focus(*sign_in);
    screen_.key("Return");
    return fake_.wait_for(fake::Route::LinkPage, 1, 20s);
  }, kStep)) << read_text(work_ / "browser.log") << describe();
  ASSERT_TRUE(eventually([&] {
    const auto tokens = fake_.requests(fake::Route::Token);
    return !tokens.empty() && tokens.back().status == 200;
  }, kStep)) << describe();
  EXPECT_NE(read_text(work_ / "opened.txt").find(fake_.origin() + "/device/link?"), std::string::npos);

  // Signed in for the first time: the first run.
  const auto first_run = window_of_width(560);
  ASSERT_TRUE(first_run) << describe();
  picture("03-first-run");
  // Finish is off until the page knows the microphone is allowed, and a key pressed before then
  // lands on another control. The page starts its test recording once both sources are answered:
  // the user waits for that. From the page, backwards, the last control is then Finish; a press
  // made before the window had the keyboard is lost, and the user presses again.
  ASSERT_TRUE(eventually([&] { return log().find("stream_mic][INFO] microphone: ") != std::string::npos; }, kStep))
      << describe();
  ASSERT_TRUE(eventually([&] {
    if (prefs_say("firstRunDone", true)) return true;
    screen_.focus(*first_run);
    screen_.key("Tab", true);
    screen_.key("Return");
    return eventually([&] { return prefs_say("firstRunDone", true); }, 20s);
  }, kStep)) << describe();

  // The meeting going on in the simulated computer is detected and recorded.
  ASSERT_TRUE(eventually([&] { return !fake_.meeting_ids().empty(); }, kStep)) << describe();
  const std::string meeting = fake_.meeting_ids().front();
  picture("04-recording");

  // The user stops it from the tray: the first control of a recording's card is Stop.
  const auto tray = open_tray();
  ASSERT_TRUE(tray) << describe();
  picture("05-tray-recording");
  // The floating badge is off until the user asks for it. Counted from the end, as attention lines
  // above the rows come and go (the first run's line stays until the next permission pass): Quit,
  // Settings, Open website, Don't keep this one, then Show floating badge.
  screen_.key("End");
  for (int i = 0; i < 4; ++i) screen_.key("Up");
  screen_.key("Return");
  ASSERT_TRUE(window_of_width(184)) << describe();
  ASSERT_TRUE(eventually([&] { return prefs_say("badgeVisible", true); }, kStep)) << describe();
  picture("05-badge");
  ASSERT_TRUE(open_tray()) << describe();
  screen_.key("Home");
  screen_.key("Return");
  ASSERT_TRUE(eventually([&] {
    const auto held = fake_.meeting(meeting);
    return held && held->finish && !held->confirmed.empty() && held->confirmed.size() == held->announced.size();
  }, kStep)) << describe();
  const auto held = *fake_.meeting(meeting);
  EXPECT_EQ(held.create.app, api::types::CallApp::Zoom);
  EXPECT_EQ(held.create.trigger, api::types::RecordTrigger::Auto);
  EXPECT_FALSE(held.discarded);

  // The service lists the meeting it now holds; the tray shows it among the recent meetings.
  api::types::RecentItem item;
  item.id = meeting;
  item.title = held.create.window_title.value_or("");
  item.started_at = held.create.started_at;
  item.status = api::types::MeetingStatus::Processing;
  item.url = fake_.web_url() + "meetings/" + meeting;
  const auto asked_before = fake_.requests(fake::Route::Recent).size();
  fake_.set_recent({item});
  ASSERT_TRUE(fake_.wait_for(fake::Route::Recent, asked_before + 1, kStep)) << describe();
  ASSERT_TRUE(open_tray()) << describe();
  picture("06-tray-sent");

  // Dark and Arabic from the settings.
  const auto settings = open_settings();
  ASSERT_TRUE(settings) << describe();
  EXPECT_FALSE(reads_right_to_left(*settings));
  picture("07-settings");
  choose_dark(7);  // the recording mode, five apps, the microphone
  ASSERT_TRUE(eventually([&] { return prefs_say("appearance", "dark"); }, kStep)) << describe();
  screen_.key("Tab");
  screen_.key("Right");
  screen_.key("space");
  ASSERT_TRUE(eventually([&] { return fake_.settings().language == api::types::Language::Ar; }, kStep))
      << describe();
  // The service has the language before the page does: the picture waits for the page's direction,
  // then for the page to come to rest.
  ASSERT_TRUE(eventually([&] { return reads_right_to_left(*settings); }, kStep)) << describe();
  ASSERT_TRUE(screen_.wait_settled(*settings, kStep)) << describe();
  picture("08-settings-arabic-dark");
  ASSERT_TRUE(open_tray()) << describe();
  picture("09-tray-arabic-dark");

  // A stop request ends the program cleanly.
  const auto status = app_->stop(kStep);
  ASSERT_TRUE(status) << "the program did not end on SIGTERM\n" << describe();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe();
}

}  // namespace
}  // namespace movrel_desktop_lib
