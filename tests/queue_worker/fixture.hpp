#pragma once
// A queue in a fresh folder with a settable clock, real piece files, and either a scripted
// in-process device API (exact errors, no network) or the fake service over HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/device_api.hpp"
#include "base/crypto.hpp"
#include "base/time.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"
#include "queue/db/sql.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/loop.hpp"
#include "queue/worker/uploader.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/queue/recording_observer.hpp"
#include "support/queue/uploader_peer.hpp"

namespace movrel_desktop_lib::testing {

namespace fs = std::filesystem;
namespace types = api::types;
using api::errors::ApiError;
using api::errors::ErrorCode;

// In memory where the machine offers it: the journal syncs every transaction, and a process kill
// (the crash these tests make) leaves the page cache in place anyway.
inline fs::path make_temp_dir() {
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string templ = (base / "movrel-worker-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

inline std::string sha_b64(const std::string& bytes) { return base::crypto::base64(base::crypto::sha256(bytes)); }

inline types::CreateMeetingRequest create_record(const std::string& id, bool is_private = false) {
  types::CreateMeetingRequest r;
  r.client_meeting_id = id;
  r.started_at = *base::time::parse_rfc3339("2027-01-15T08:00:00Z");
  r.trigger = types::RecordTrigger::Auto;
  r.app = types::CallApp::Zoom;
  r.window_title = "Standup";
  r.tracks = {pieces::Track::Mic, pieces::Track::Call};
  r.is_private = is_private;
  r.app_version = "1.0.8";
  r.os = {types::OsName::Macos, "14.5"};
  return r;
}

inline types::FinishRequest finish_record(std::uint32_t mic, std::uint32_t call) {
  types::FinishRequest f;
  f.ended_at = *base::time::parse_rfc3339("2027-01-15T08:30:00Z");
  f.pieces = {mic, call};
  f.meta.started_at = *base::time::parse_rfc3339("2027-01-15T08:00:00Z");
  f.meta.ended_at = f.ended_at;
  f.meta.app_version = "1.0.8";
  f.meta.os = {types::OsName::Macos, "14.5"};
  return f;
}

// A device API whose answers the test scripts per call; unscripted calls succeed.
class ScriptedApi final : public api::DeviceApi {
 public:
  std::map<std::string, std::deque<ApiError>> errors;  // by call name
  std::vector<std::string> calls;
  std::optional<types::ConfirmResponse> confirm_answer;
  std::chrono::minutes link_life{15};
  // Runs at the start of every call, outside the lock (a test can hold a call here).
  std::function<void(const std::string&)> on_call;
  mutable std::mutex mu;

  void fail(const std::string& call, ApiError e) {
    std::lock_guard lock(mu);
    errors[call].push_back(std::move(e));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu);
    return calls;
  }

  api::Result<types::TokenResponse> token_code(const types::TokenCodeRequest&) override { return none<types::TokenResponse>(); }
  api::Result<types::TokenResponse> token_refresh(const types::TokenRefreshRequest&) override {
    return none<types::TokenResponse>();
  }
  api::Result<void> revoke() override { return nothing("revoke"); }
  api::Result<types::ServerSettings> get_settings() override { return none<types::ServerSettings>(); }
  api::Result<types::ServerSettings> put_settings(const types::SettingsPatch&) override {
    return none<types::ServerSettings>();
  }
  api::Result<types::CreateMeetingResponse> create_meeting(const types::CreateMeetingRequest& r) override {
    if (auto e = next("create")) return std::unexpected(*e);
    types::CreateMeetingResponse a;
    a.meeting_id = "srv-" + r.client_meeting_id;
    return a;
  }
  api::Result<types::PieceLink> piece_upload_url(std::string_view, const types::PieceUrlRequest& r) override {
    if (auto e = next("upload_url")) return std::unexpected(*e);
    types::PieceLink link;
    link.url = "http://127.0.0.1:1/storage/x?sig=" + std::to_string(r.n);
    link.key = "k";
    link.server_time = base::time::now_utc();
    link.expires_at = link.server_time + link_life;
    return link;
  }
  api::Result<void> put_piece(const types::PieceLink&, const fs::path&) override { return nothing("put"); }
  api::Result<types::ConfirmResponse> piece_confirm(std::string_view, const types::PieceRef& p) override {
    if (auto e = next("confirm")) return std::unexpected(*e);
    if (confirm_answer) return *confirm_answer;
    types::ConfirmResponse a;
    a.confirmed = true;
    (p.track == pieces::Track::Mic ? a.received.mic : a.received.call).push_back(p.n);
    return a;
  }
  api::Result<types::FinishResponse> finish(std::string_view, const types::FinishRequest&) override {
    if (auto e = next("finish")) return std::unexpected(*e);
    return types::FinishResponse{};
  }
  api::Result<void> set_private(std::string_view, bool) override { return nothing("private"); }
  api::Result<void> discard(std::string_view) override { return nothing("discard"); }
  api::Result<types::RecentResponse> recent(std::uint8_t) override { return none<types::RecentResponse>(); }
  api::Result<types::DeviceTranscriptAnswer> put_transcript(std::string_view, pieces::Track,
                                                            const types::DeviceTranscriptRequest&) override {
    return none<types::DeviceTranscriptAnswer>();
  }
  api::Result<void> withdraw_transcripts(std::string_view) override { return nothing("withdraw"); }
  std::shared_ptr<DeviceApi> scoped(std::string_view) const override { return nullptr; }

 private:
  std::optional<ApiError> next(const std::string& call) {
    if (on_call) on_call(call);
    std::lock_guard lock(mu);
    calls.push_back(call);
    auto& q = errors[call];
    if (q.empty()) return std::nullopt;
    ApiError e = std::move(q.front());
    q.pop_front();
    return e;
  }
  api::Result<void> nothing(const std::string& call) {
    if (auto e = next(call)) return std::unexpected(*e);
    return {};
  }
  template <class T>
  api::Result<T> none() {
    return std::unexpected(ApiError::make(0, ErrorCode::Kind::network, "not scripted"));
  }
};

class WorkerFixture : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "user-1";

  void SetUp() override {
    dir_ = make_temp_dir();
    journal_ = dir_ / "queue.sqlite3";
    root_ = dir_ / "queue";
    clock_ = std::make_shared<FakeClock>();
    observer_ = std::make_shared<RecordingObserver>();
  }
  void TearDown() override {
    uploader_.reset();
    queue_.reset();
    raw_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Opens the queue over `api` with the test's account signed in.
  queue::UploadQueue& open(std::shared_ptr<api::DeviceApi> api) {
    uploader_.reset();
    queue_.reset();
    auto q = queue::UploadQueue::open(journal_, root_, std::move(api), clock_, std::string(kUser));
    if (!q) throw std::runtime_error(q.error().message());
    queue_ = *q;
    queue_->set_account(queue::QueueAccount{kUser, "ada@example.com"});
    queue_->set_observer(observer_);
    uploader_ = std::make_shared<queue::worker::Uploader>(queue_);
    return *queue_;
  }
  std::shared_ptr<ScriptedApi> open_scripted() {
    auto api = std::make_shared<ScriptedApi>();
    open(api);
    return api;
  }

  queue::Tick pass() { return uploader_->run_once_blocking(); }
  // Runs passes until one does not end `Again`; that one's outcome.
  queue::Tick settle(int limit = 100) {
    for (int i = 0; i < limit; ++i) {
      auto t = pass();
      if (t.kind != queue::Tick::Kind::Again) return t;
    }
    ADD_FAILURE() << "the queue did not settle";
    return queue::Tick::again();
  }

  void add_meeting(const std::string& id, bool is_private = false, const std::string& user = kUser) {
    auto r = queue_->add_meeting({id, user, create_record(id, is_private)});
    ASSERT_TRUE(r) << r.error().message();
  }
  fs::path piece_path(const std::string& id, pieces::Track track, std::uint32_t n) const {
    return root_ / id / std::string(pieces::track_str(track)) / pieces::piece_file_name(n);
  }
  // Writes a piece file with distinct content and enters it.
  fs::path add_piece(const std::string& id, pieces::Track track, std::uint32_t n, std::size_t size = 64) {
    pieces::ClosedPiece p;
    p.path = piece_path(id, track, n);
    std::string bytes(size, static_cast<char>('a' + n % 26));
    bytes[0] = track == pieces::Track::Mic ? 'M' : 'C';
    fs::create_directories(p.path.parent_path());
    std::ofstream(p.path, std::ios::binary) << bytes;
    p.sha256 = sha_b64(bytes);
    p.bytes = size;
    p.start_offset_ms = n * 600'000ULL;
    p.duration_ms = 600'000;
    p.n = n;
    p.track = track;
    auto r = queue_->add_piece(id, p);
    EXPECT_TRUE(r) << r.error().message();
    return p.path;
  }
  void finish(const std::string& id, std::uint32_t mic, std::uint32_t call) {
    auto r = queue_->set_finish(id, finish_record(mic, call));
    ASSERT_TRUE(r) << r.error().message();
  }

  queue::db::sql::Database& raw() {
    if (!raw_) {
      auto db = queue::db::sql::Database::open(journal_);
      if (!db) throw std::runtime_error(db.error().text);
      raw_ = std::make_unique<queue::db::sql::Database>(std::move(*db));
    }
    return *raw_;
  }
  void exec(const std::string& sql) {
    auto r = raw().exec(sql.c_str());
    ASSERT_TRUE(r) << r.error().text << " in " << sql;
  }
  // One value of a one-row query as text ("NULL" for null), for compact assertions.
  std::string value(const std::string& sql) {
    auto st = raw().prepare(strdup_keep(sql));
    if (!st) return "<" + st.error().text + ">";
    auto row = st->step();
    if (!row || !*row) return "<no row>";
    if (st->is_null(0)) return "NULL";
    if (auto t = st->text(0)) return *t;
    if (auto i = st->integer(0)) return std::to_string(*i);
    return "<?>";
  }
  std::int64_t number(const std::string& sql) {
    const auto v = value(sql);
    return v.empty() || (v[0] != '-' && !std::isdigit(static_cast<unsigned char>(v[0]))) ? -1 : std::stoll(v);
  }
  std::int64_t now_ms() const { return queue_->now_ms(); }

  fs::path dir_, journal_, root_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<RecordingObserver> observer_;
  std::shared_ptr<queue::UploadQueue> queue_;
  std::shared_ptr<queue::worker::Uploader> uploader_;
  std::unique_ptr<queue::db::sql::Database> raw_;

 private:
  // The statement cache keys on the text's address: keep every query text alive and unique.
  const char* strdup_keep(const std::string& sql) {
    return texts_.emplace(sql).first->c_str();
  }
  std::set<std::string> texts_;
};

}  // namespace movrel_desktop_lib::testing
