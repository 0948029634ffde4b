#pragma once
// A temporary recordings root and a fully filled facts record.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "session/meta.hpp"

namespace movrel_desktop_lib::session::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class RootFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "movrel-session-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = fs::path(templ) / "queue";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_.parent_path()); }

  fs::path facts_path(const std::string& id) const { return root_ / id / "facts.json"; }

  fs::path root_;
};

inline constexpr const char* kId = "0b7c8a52-6d3e-4a41-9c1e-2f5d7b9e1a44";

inline meta::RecordingFacts full_facts() {
  using namespace api::types;
  meta::RecordingFacts f;
  f.local_id = kId;
  f.account_user_id = "user-1";
  f.started_at = *base::time::parse_rfc3339("2026-12-16T09:00:00.250Z");
  f.origin_mono_ms = 5'000;
  f.trigger = RecordTrigger::Auto;
  f.app = CallApp::Meet;
  f.surface = AppSurface::Browser;
  f.app_id = "com.google.Chrome";
  f.current_call = meta::CurrentCall{CallApp::Zoom, AppSurface::Desktop, "us.zoom.xos"};
  f.app_label = "Google Meet";
  f.window_title = "Standup";
  f.title_key = "standup";
  f.tracks = {pieces::Track::Mic, pieces::Track::Call};
  f.is_private = true;
  f.app_switches = {{70'000, CallApp::Zoom, AppSurface::Desktop}};
  f.gaps = {{60'000, 70'000, GapReason::AppSwitch}};
  f.pauses = {{10'000, 20'000}};
  f.pause_open = 80'000;
  f.mute_timeline = {{1'000, 2'000}};
  f.input_device = "USB mic";
  f.app_version = "1.0.8";
  f.os = {OsName::Macos, "15.1"};
  f.pieces = {{pieces::Track::Mic, 0, 0, 60'000}, {pieces::Track::Call, 0, 0, 60'000}};
  f.call_ended_ms = std::nullopt;
  f.paused = true;
  return f;
}

}  // namespace movrel_desktop_lib::session::testing
