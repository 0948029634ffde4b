#pragma once
// The command handler behind the headless shell's bridge, with the six windows, the shared task
// runtime, simulated permissions and a preferences file of its own. Services are added per test.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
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
#include "shell/headless/headless_shell.hpp"

namespace movrel_desktop_lib::app::testing {

namespace fs = std::filesystem;

inline std::vector<shell::WindowSpec> six_windows() {
  std::vector<shell::WindowSpec> specs;
  for (const char* label : {"tray", "ask", "badge", "settings", "sign-in", "first-run"}) {
    specs.push_back(shell::WindowSpec{.label = label, .title = "Movrel", .size = {300, 200}});
  }
  return specs;
}

// "event payload", to compare what the shell recorded.
inline std::vector<std::string> sent(const shell::HeadlessShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.emitted()) out.push_back((e.target ? *e.target + ": " : "") + e.event + " " + e.payload);
  return out;
}

// Answer envelopes as the page gets them.
inline std::string ok(std::string_view value) { return fmt::format(R"({{"ok":true,"value":{}}})", value); }
inline std::string err(std::string_view text) {
  return fmt::format(R"({{"ok":false,"error":{}}})", base::json::Value(text).dump());
}

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    fs::create_directories(dir_);
    auto facilities = std::make_shared<Facilities>();
    facilities->microphones = [] {
      return std::vector<capture::InputDevice>{{"mic-1", "Built-in", true}, {"mic-2", "Headset", false}};
    };
    facilities->call_audio.system = permissions::mac::System::with(authorization_, trust_, framework_);
    facilities->call_audio.make_source = [] { return std::unique_ptr<capture::CallSource>(); };
    facilities->call_audio.player = [this](const fs::path& p) { played_.push_back(p); };
    facilities->call_audio.sleep = [](std::chrono::milliseconds) {};
    facilities->os_version = [this] { return os_version_; };
    facilities->current_exe = [] { return std::optional<std::string>("/opt/movrel/movrel-desktop"); };
    facilities_ = facilities;
    app_.shell = shell_;
    app_.tasks = &tasks_;
    app_.facilities = facilities_;
    app_.places.prefs_file = dir_ / "prefs.json";
    shell_->set_command_handler([this](shell::Invocation& call) { return dispatch_command(app_, call); });
  }
  ~CommandsTest() override {
    tasks_.shutdown();
    fs::remove_all(dir_);
  }

  // The test chime among the program's resources.
  void add_chime() {
    fs::create_directories(dir_ / "resources-root" / "resources");
    std::ofstream(dir_ / "resources-root" / "resources" / "test-chime.wav") << "RIFF";
  }

  // The answer envelope as the page gets it.
  std::string invoke(std::string_view name, std::string_view args = "{}", std::string_view label = "settings") {
    return shell_->page_invoke(label, fmt::format(R"({{"cmd":{},"args":{}}})", base::json::Value(name).dump(), args));
  }

  fs::path dir_ = fs::temp_directory_path() / ("movrel-commands-" + base::crypto::hex(base::crypto::random_bytes(6)));
  std::shared_ptr<platform::avcapture::SimCaptureAuthorization> authorization_ =
      std::make_shared<platform::avcapture::SimCaptureAuthorization>();
  std::shared_ptr<platform::accessibility::SimTrust> trust_ = std::make_shared<platform::accessibility::SimTrust>();
  std::shared_ptr<platform::tcc::SimFramework> framework_ = std::make_shared<platform::tcc::SimFramework>(0);
  std::optional<std::string> os_version_;
  std::vector<fs::path> played_;
  std::shared_ptr<Facilities> facilities_;
  std::shared_ptr<shell::HeadlessShell> shell_ = std::make_shared<shell::HeadlessShell>(
      shell::HeadlessShell::Options{.windows = six_windows(), .resource_dir = dir_ / "resources-root"});
  base::rt::Runtime tasks_{{.name = "cmd-test"}};
  App app_;
};

}  // namespace movrel_desktop_lib::app::testing
