#pragma once
// A queue in a fresh temporary folder, with a settable clock, a recording observer, a second raw
// connection to poke rows, and helpers for piece files and the sqlite3 shell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/json.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/queue/recording_observer.hpp"
#include "queue/db/sql.hpp"
#include "queue/handle/upload_queue.hpp"

namespace movrel_desktop_lib::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
  std::string templ = (fs::temp_directory_path() / "movrel-queue-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// Runs a shell command and gives its standard output.
inline std::string run_shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline queue::CreateMeetingRequest create_request(const std::string& id, std::optional<std::string> title = "Standup") {
  using namespace api::types;
  CreateMeetingRequest r;
  r.client_meeting_id = id;
  r.started_at = base::time::from_unix_millis(1'800'000'000'000);
  r.trigger = RecordTrigger::Auto;
  r.app = CallApp::Zoom;
  r.app_surface = AppSurface::Desktop;
  r.window_title = std::move(title);
  r.tracks = {pieces::Track::Mic, pieces::Track::Call};
  r.app_version = "1.0.8";
  r.os = DeviceOs{OsName::Macos, "14.5"};
  return r;
}

inline queue::FinishRequest finish_request() {
  queue::FinishRequest f;
  f.ended_at = base::time::from_unix_millis(1'800'001'800'000);
  f.pieces = {1, 1};
  f.meta.app = api::types::CallApp::Zoom;
  return f;
}

class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    journal_ = dir_ / "data" / "queue.sqlite3";
    root_ = dir_ / "data" / "queue";
    clock_ = std::make_shared<FakeClock>();
    observer_ = std::make_shared<RecordingObserver>();
  }
  void TearDown() override {
    queue_.reset();
    raw_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (!memory_dir_.empty()) fs::remove_all(memory_dir_, ec);
  }

  // Puts the journal and the recordings on a memory-backed folder when there is one, for tests whose
  // subject is not the disk's own syncing (they run many committed writes).
  void use_memory_folder() {
    if (!fs::is_directory("/dev/shm")) return;
    std::string templ = "/dev/shm/movrel-queue-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return;
    memory_dir_ = templ;
    journal_ = memory_dir_ / "queue.sqlite3";
    root_ = memory_dir_ / "queue";
  }

  std::shared_ptr<queue::UploadQueue> open(std::optional<std::string> account = "u1") {
    queue_.reset();
    auto q = queue::UploadQueue::open(journal_, root_, nullptr, clock_, std::move(account));
    if (!q) {
      ADD_FAILURE() << q.error().message();
      return nullptr;
    }
    queue_ = *q;
    queue_->set_observer(observer_);
    return queue_;
  }

  // A second connection for setting up rows the operations under test would not write.
  queue::db::sql::Database& raw() {
    if (!raw_) {
      auto db = queue::db::sql::Database::open(journal_);
      if (!db) throw std::runtime_error(db.error().text);
      raw_ = std::make_unique<queue::db::sql::Database>(std::move(*db));
      (void)raw_->exec("PRAGMA synchronous = OFF");  // set-up rows need no durability
    }
    return *raw_;
  }
  void exec(const std::string& sql) {
    auto r = raw().exec(sql.c_str());
    ASSERT_TRUE(r) << r.error().text << " in " << sql;
  }
  std::int64_t query_int(const std::string& sql) {
    auto r = raw().query_int(sql.c_str());
    if (!r) ADD_FAILURE() << r.error().text << " in " << sql;
    return r ? *r : -1;
  }
  std::string query_text(const std::string& sql) {
    auto r = raw().query_text(sql.c_str());
    if (!r) ADD_FAILURE() << r.error().text << " in " << sql;
    return r ? *r : std::string("<error>");
  }

  // Takes the stored wake-up, if any: true when the queue was woken since the last look.
  bool woke() { return queue_->wake_notify().wait_for(std::chrono::nanoseconds(0)); }

  // Enters a meeting through the queue.
  void add_meeting(const std::string& id, const std::string& user = "u1", std::optional<std::string> title = "Standup") {
    auto r = queue_->add_meeting({id, user, create_request(id, std::move(title))});
    ASSERT_TRUE(r) << r.error().message();
  }

  // Writes a piece file of `size` bytes under the meeting's folder and describes it.
  pieces::ClosedPiece piece_file(const std::string& id, pieces::Track track, std::uint32_t n, std::size_t size = 32,
                                 char fill = 'a') {
    pieces::ClosedPiece p;
    p.path = root_ / id / std::string(pieces::track_str(track)) / pieces::piece_file_name(n);
    write_bytes(p.path, std::string(size, fill));
    p.sha256 = std::string("digest-") + fill + std::to_string(size);
    p.bytes = size;
    p.start_offset_ms = n * 600'000ULL;
    p.duration_ms = 600'000;
    p.n = n;
    p.track = track;
    return p;
  }

  std::string sqlite3(const std::string& args) {
    return run_shell("sqlite3 " + shell_quote(journal_.string()) + " " + args + " 2>&1");
  }

  fs::path dir_;
  fs::path journal_;
  fs::path root_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<RecordingObserver> observer_;
  std::shared_ptr<queue::UploadQueue> queue_;
  std::unique_ptr<queue::db::sql::Database> raw_;
  fs::path memory_dir_;
};

}  // namespace movrel_desktop_lib::testing
