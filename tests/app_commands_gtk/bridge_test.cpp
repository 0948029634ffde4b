// The command handler behind the real window shell: a page of the app's own origin invokes
// commands over the bridge and gets their answers, their error texts and the later answers of
// tasks, and the events the commands send reach the pages that listen.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/facilities.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/rt.hpp"
#include "permissions/mac.hpp"
#include "platform/accessibility/accessibility.hpp"
#include "platform/avcapture/avcapture.hpp"
#include "platform/tcc/tcc.hpp"
#include "support/eventually.hpp"
#include "support/gtk_session.hpp"

namespace movrel_desktop_lib::app {
namespace {

namespace fs = std::filesystem;
namespace av = platform::avcapture;
using movrel_desktop_lib::testing::eventually;

std::shared_ptr<shell::GtkShell> g_shell;

class RealBridge : public ::testing::Test {
 protected:
  RealBridge() {
    fs::create_directories(dir_);
    auto facilities = std::make_shared<Facilities>();
    facilities->call_audio.system = permissions::mac::System::with(
        authorization_, std::make_shared<platform::accessibility::SimTrust>(),
        std::make_shared<platform::tcc::SimFramework>(0));
    facilities->call_audio.make_source = [] { return std::unique_ptr<capture::CallSource>(); };
    facilities->call_audio.player = [](const fs::path&) {};
    facilities->call_audio.sleep = [](std::chrono::milliseconds) {};
    facilities->os_version = [] { return std::optional<std::string>("15.1"); };
    app_.facilities = facilities;
    app_.tasks = &tasks_;
    app_.places.prefs_file = dir_ / "prefs.json";
  }
  void SetUp() override {
    ASSERT_NE(g_shell, nullptr);
    app_.shell = g_shell;
    g_shell->set_command_handler([this](shell::Invocation& call) { return dispatch_command(app_, call); });
  }
  ~RealBridge() override {
    if (g_shell) g_shell->set_command_handler({});
    tasks_.shutdown();
    fs::remove_all(dir_);
  }

  static std::string eval(std::string_view label, std::string_view script) {
    return movrel_desktop_lib::testing::page_eval(*g_shell, label, script);
  }
  static std::string text(std::string_view label, std::string_view script) {
    return movrel_desktop_lib::testing::page_text(*g_shell, label, script);
  }
  static bool page_ready(std::string_view label) { return movrel_desktop_lib::testing::page_ready(*g_shell, label); }

  fs::path dir_ = fs::temp_directory_path() / ("movrel-bridge-" + base::crypto::hex(base::crypto::random_bytes(6)));
  std::shared_ptr<av::SimCaptureAuthorization> authorization_ = std::make_shared<av::SimCaptureAuthorization>();
  base::rt::Runtime tasks_{{.name = "bridge-test"}};
  App app_;
};

// What the page got: {"value":…} or {"error":"text"}, as the page itself wrote it.
std::string outcome(std::string_view command, std::string_view args) {
  const std::string script = "try { return JSON.stringify({value: await call(" + base::json::Value(command).dump() +
                             ", " + std::string(args) + ")}); } catch (e) { return JSON.stringify({error: e.message}); }";
  return movrel_desktop_lib::testing::page_text(*g_shell, "settings", script);
}
std::string value(std::string_view json) { return "{\"value\":" + std::string(json) + "}"; }
std::string error(std::string_view text) {
  base::json::Value v = base::json::Value::object();
  v["error"] = text;
  return v.dump();
}

TEST_F(RealBridge, AnswersAndErrorTextsReachThePage) {
  struct Row {
    const char* command;
    const char* args;  // as the page writes them
    std::string got;
  };
  const std::vector<Row> rows = {
      // on the main thread, inside the handler
      {"macos_major", "{}", value("15")},
      {"answer_ask", "{}",
       error("invalid args `record` for command `answer_ask`: command answer_ask missing required key record")},
      // from a task, after the handler returned
      {"permission_states", "{}",
       value(R"([{"permission":"microphone","state":"granted"},{"permission":"system_audio","state":"granted"},)"
             R"({"permission":"accessibility","state":"granted"}])")},
      {"request_permission", "{kind: 'camera'}", error(R"(unknown permission "camera")")},
      // not a command: the shell's own refusal
      {"Quit", "{}", error("Command Quit not found")},
  };
  ASSERT_TRUE(page_ready("settings"));
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(row.command, row.args), row.got) << row.command;
  }
}

TEST_F(RealBridge, ATaskAnswersThePageWhenItsWorkEnds) {
  // The microphone question stays open until the person answers it.
  authorization_->set_status(av::kNotDetermined);
  authorization_->set_request_answer(std::nullopt);
  ASSERT_TRUE(page_ready("first-run"));
  ASSERT_EQ(eval("first-run",
                 "window.__answer = undefined;"
                 "call('request_permission', {kind: 'microphone'})"
                 "  .then(v => { window.__answer = v; }, e => { window.__answer = 'error: ' + e.message; });"
                 "return 'asked';"),
            "\"asked\"");
  ASSERT_TRUE(eventually([&] { return authorization_->requests() == 1; }));
  EXPECT_EQ(eval("first-run", "return window.__answer === undefined;"), "true");

  authorization_->set_status(av::kAuthorized);
  EXPECT_EQ(authorization_->answer_held(true), 1u);
  EXPECT_TRUE(eventually([&] { return eval("first-run", "return window.__answer ?? null;") == "\"granted\""; }));
}

TEST_F(RealBridge, EventsTheCommandsSendReachEveryListeningPage) {
  for (const char* label : {"tray", "settings"}) {
    ASSERT_TRUE(page_ready(label));
    ASSERT_EQ(eval(label, "window.__events = []; return await call('plugin:event|listen', {event: 'window-visibility', "
                          "handler: 7});"),
              "7");
  }
  EXPECT_EQ(eval("tray", "return await call('open_first_run', {});"), "null");
  EXPECT_TRUE(*g_shell->is_visible("first-run"));

  const std::string both = R"([{"label":"tray","visible":false},{"label":"first-run","visible":true}])";
  for (const char* label : {"tray", "settings"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(eventually([&] { return eval(label, "return window.__events.length;") == "2"; }));
    EXPECT_EQ(text(label, "return JSON.stringify(window.__events.map(e => e.payload));"), both);
    EXPECT_EQ(eval(label, "return window.__events.every(e => e.event === 'window-visibility' && e.id === 7);"),
              "true");
  }
  ASSERT_TRUE(g_shell->hide("first-run"));
}

}  // namespace
}  // namespace movrel_desktop_lib::app

int main(int argc, char** argv) {
  namespace support = movrel_desktop_lib::testing;
  ::testing::InitGoogleTest(&argc, argv);
  return support::run_beside_gtk_shell(support::stand_in_shell_options(), movrel_desktop_lib::app::g_shell);
}
