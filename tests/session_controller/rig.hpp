#pragma once
// A controller on a fake clock with the real piece writer, the real upload queue (a journal in a
// temporary folder) and scriptable capture sources whose sinks the test feeds.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "queue/db/journal.hpp"
#include "session_controller/recorder.hpp"

namespace movrel_desktop_lib::session::controller::testing {

inline std::string file_sha(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(fs::file_size(p), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto d = base::crypto::sha256(std::string_view(bytes));
  return base::crypto::base64(std::span<const std::uint8_t>(d.data(), d.size()));
}

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("ctrl-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    root_ = dir_ / "queue";
    auto q = queue::UploadQueue::open(dir_ / "queue.sqlite3", root_, nullptr, clock_, "u1");
    ASSERT_TRUE(q.has_value());
    queue_ = *q;
    build();
  }
  void TearDown() override {
    ctrl_.reset();
    fs::remove_all(dir_);
  }

  // A fresh controller (as after a restart) on the same folders and journal.
  void build(std::string user = "u1") {
    ctrl_.reset();
    auto mic = std::make_unique<FakeMicSource>();
    auto call = std::make_unique<FakeCallSource>();
    mic_ = mic.get();
    call_ = call.get();
    machine::Session s(env_of(std::move(user)), [this] { return fmt::format("meeting-{}", ++ids_); });
    s.mode = RecordMode::Auto;
    ControllerParts parts{std::move(s),
                          root_,
                          std::nullopt,
                          clock_,
                          queue_,
                          std::move(mic),
                          std::move(call),
                          [state = mute_](const DetectedCall&) { return std::make_unique<ScriptedMute>(state); },
                          std::make_unique<UiLog>(ui_)};
    ctrl_ = std::make_unique<Controller>(std::move(parts));
    ctrl_->set_free_disk_probe([this]() -> std::optional<std::uint64_t> {
      std::lock_guard lock(disk_mu_);
      return free_;
    });
  }

  // `ms` of a quiet tone on one track, starting `at` ms after the meeting's origin.
  pieces::PcmChunk chunk(pieces::Track t, std::uint64_t at, std::uint64_t ms = 500) const {
    pieces::PcmChunk c;
    c.track = t;
    c.rate_hz = 48'000;
    c.start_ms = origin() + at;
    c.samples.assign(ms * 48, 0.01f);
    return c;
  }
  // Moves both clocks on to `offset` ms after the meeting's origin.
  void to_offset(std::uint64_t offset) {
    const std::uint64_t target = origin() + offset;
    if (target > clock_->mono_ms()) clock_->advance(target - clock_->mono_ms());
  }
  std::uint64_t origin() const {
    const auto* rec = ctrl_->session().held();
    return rec ? rec->facts.origin_mono_ms : 0;
  }
  // Both tracks from `from` to `to` in 500 ms chunks.
  void feed(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t t = from; t < to; t += 500) {
      ASSERT_TRUE(mic_->deliver(chunk(pieces::Track::Mic, t)));
      if (call_->running()) {
        ASSERT_TRUE(call_->deliver(chunk(pieces::Track::Call, t)));
      }
    }
  }
  void set_free(std::optional<std::uint64_t> free) {
    std::lock_guard lock(disk_mu_);
    free_ = free;
  }

  std::optional<queue::db::MeetingRow> row(const std::string& id) {
    auto r = queue_->read([&](queue::db::Database& c) { return queue::db::meeting(c, id); });
    return r ? *r : std::nullopt;
  }
  std::vector<Notice::Kind> notice_kinds() const {
    std::vector<Notice::Kind> out;
    for (const auto& n : ctrl_->notices()) out.push_back(n.kind);
    return out;
  }
  // Writes a facts file (and its queue entry when asked) for a meeting started `ago_ms` before now.
  RecordingFacts stored_meeting(const std::string& id, std::uint64_t ago_ms, std::vector<pieces::Track> tracks,
                                bool queued = true, const std::string& folder = {}) {
    RecordingFacts f;
    f.local_id = id;
    f.account_user_id = "u1";
    f.started_at = std::chrono::time_point_cast<std::chrono::microseconds>(clock_->wall()) -
                   std::chrono::milliseconds(ago_ms);
    f.origin_mono_ms = clock_->mono_ms() - ago_ms;
    f.app = CallApp::Zoom;
    f.surface = AppSurface::Desktop;
    f.app_id = "us.zoom.xos";
    f.app_label = "Zoom";
    f.tracks = std::move(tracks);
    f.app_version = "1.0.8";
    f.os = meta::this_os();
    f.input_device = "Built-in";
    if (queued) {
      EXPECT_TRUE(queue_->add_meeting({id, "u1", meta::create_request(f)}).has_value());
    }
    if (folder.empty()) {
      EXPECT_TRUE(meta::write_facts(root_, f).has_value());
    } else {
      fs::create_directories(root_ / folder);
      std::ofstream(root_ / folder / "facts.json") << meta::facts_text(f);
    }
    return f;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<std::atomic<mute::MuteState>> mute_ =
      std::make_shared<std::atomic<mute::MuteState>>(mute::MuteState::Unmuted);
  std::shared_ptr<std::vector<std::string>> ui_ = std::make_shared<std::vector<std::string>>();
  fs::path dir_, root_;
  std::shared_ptr<queue::UploadQueue> queue_;
  std::unique_ptr<Controller> ctrl_;
  FakeMicSource* mic_ = nullptr;
  FakeCallSource* call_ = nullptr;
  int ids_ = 0;
  std::mutex disk_mu_;
  std::optional<std::uint64_t> free_ = 10'000'000'000;
};

}  // namespace movrel_desktop_lib::session::controller::testing
