#pragma once
// A recording controller on a fake clock with the real upload queue (no service) and scriptable
// capture sources, ready to be handed to the controller thread or to the runtime.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/controller_thread.hpp"
#include "runtime/runtime.hpp"
#include "support/capture/fake_sources.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::runtime::testing {

namespace fs = std::filesystem;
using movrel_desktop_lib::testing::FakeCallSource;
using movrel_desktop_lib::testing::FakeClock;
using movrel_desktop_lib::testing::FakeMicSource;
using session::machine::SessionEvent;

// A microphone that runs `on_start` before starting (it may throw or wait).
class HookedMic final : public capture::MicSource {
 public:
  explicit HookedMic(std::function<void()> on_start) : on_start_(std::move(on_start)) {}
  std::expected<void, capture::CaptureError> start(std::optional<std::string> id, capture::ChunkSink sink) override {
    if (on_start_) on_start_();
    return inner_.start(std::move(id), std::move(sink));
  }
  void stop() override { inner_.stop(); }
  capture::SourceHealth health() const override { return inner_.health(); }
  bool fell_back() const override { return inner_.fell_back(); }
  std::optional<std::string> input_name() const override { return inner_.input_name(); }
  FakeMicSource& inner() { return inner_; }

 private:
  std::function<void()> on_start_;
  FakeMicSource inner_;
};

struct NoUi final : session::controller::SessionUi {
  void show_ask(const detect::rules::DetectedCall&) override {}
  void hide_ask() override {}
};

inline detect::rules::DetectedCall call_of(const std::string& key, std::uint32_t pid = 42) {
  detect::rules::DetectedCall c;
  c.app_key = key;
  c.app_label = key;
  c.pid = pid;
  c.app = api::types::CallApp::Zoom;
  return c;
}

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("rt-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    root_ = dir_ / "recordings";
    auto q = queue::UploadQueue::open(dir_ / "queue.sqlite3", root_, nullptr, clock_, "u1");
    ASSERT_TRUE(q.has_value());
    queue_ = *q;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The controller's parts; the microphone runs `on_mic_start` before each start.
  session::controller::ControllerParts parts(std::function<void()> on_mic_start = {}) {
    auto env = session::meta::SessionEnv::this_computer("1.0.8");
    env.account_user_id = "u1";
    session::machine::Session s(env, [this] { return fmt::format("meeting-{}", ++ids_); });
    s.mode = api::types::RecordMode::Auto;
    return session::controller::ControllerParts{std::move(s),
                                                root_,
                                                std::nullopt,
                                                clock_,
                                                queue_,
                                                std::make_unique<HookedMic>(std::move(on_mic_start)),
                                                std::make_unique<FakeCallSource>(),
                                                {},
                                                std::make_unique<NoUi>()};
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  fs::path dir_, root_;
  std::shared_ptr<queue::UploadQueue> queue_;
  int ids_ = 0;
};

}  // namespace movrel_desktop_lib::runtime::testing
