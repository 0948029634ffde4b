// The worker killed with SIGKILL at the moments where a crash could lose or repeat work: it runs in a
// child process (this program again, in child mode) against the fake service in this process, and
// stops itself at the chosen point. After a restart nothing is lost and nothing was deleted early.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "fixture.hpp"

extern char** environ;

namespace movrel_desktop_lib::testing {
namespace {

using fake_service::FakeService;
using fake_service::FakeTokens;
using fake_service::Route;
using pieces::Track;
using queue::Tick;
using queue::worker::Point;
using namespace std::chrono_literals;

constexpr const char* kDirVar = "MOVREL_WORKER_CHILD_DIR";
constexpr const char* kUrlVar = "MOVREL_WORKER_CHILD_URL";
constexpr const char* kTokenVar = "MOVREL_WORKER_CHILD_TOKEN";
constexpr const char* kPointVar = "MOVREL_WORKER_CHILD_POINT";

// The child has no fake service object: it signs its calls with the token the parent was issued.
class StaticTokens final : public api::TokenSource {
 public:
  explicit StaticTokens(std::string token) : token_(std::move(token)) {}
  api::Result<std::string> bearer() override { return token_; }
  api::Result<std::string> bearer_for(std::string_view user_id) override {
    if (user_id != "user-1") return std::unexpected(ApiError::other_account());
    return token_;
  }
  api::Result<void> refresh_after_expired(std::string_view) override {
    return std::unexpected(ApiError::make(401, ErrorCode::Kind::unauthenticated, "no refresh in the child"));
  }

 private:
  std::string token_;
};

api::client::Limits short_limits() {
  api::client::Limits limits;
  limits.json = 5000ms;
  limits.upload = 5000ms;
  limits.connect = 2000ms;
  return limits;
}

// Child mode: run passes until the probe kills the process at the chosen point.
TEST(WorkerChild, Run) {
  const char* dir = std::getenv(kDirVar);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of the kill tests";
  const int point = std::atoi(std::getenv(kPointVar));
  auto clock = std::make_shared<FakeClock>();
  auto api = api::client::HttpDeviceApi::with_limits(std::getenv(kUrlVar),
                                                      std::make_shared<StaticTokens>(std::getenv(kTokenVar)), clock,
                                                      short_limits());
  auto q = queue::UploadQueue::open(fs::path(dir) / "queue.sqlite3", fs::path(dir) / "queue", api, clock,
                                    std::string("user-1"));
  ASSERT_TRUE(q) << q.error().message();
  (*q)->set_account(queue::QueueAccount{"user-1", "ada@example.com"});
  queue::worker::Uploader uploader(*q);
  queue::worker::UploaderPeer(uploader).set_probe([point](Point p) {
    if (static_cast<int>(p) == point) ::kill(::getpid(), SIGKILL);
  });
  for (int i = 0; i < 50; ++i) {
    if (uploader.run_once_blocking().kind != Tick::Kind::Again) break;
  }
  std::_Exit(3);  // the point was never reached
}

class Kill : public WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    tokens_ = std::make_shared<FakeTokens>(fake_);
  }
  void open_queue() {
    open(api::client::HttpDeviceApi::with_limits(fake_.base_url(), tokens_, clock_, short_limits()));
  }
  void close_queue() {
    uploader_.reset();
    queue_.reset();
    raw_.reset();
  }

  // Runs the child until it stops itself; its wait status.
  int run_child(Point point) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kDirVar) + "=" + dir_.string());
    env.push_back(std::string(kUrlVar) + "=" + fake_.base_url());
    env.push_back(std::string(kTokenVar) + "=" + tokens_->access_token());
    env.push_back(std::string(kPointVar) + "=" + std::to_string(static_cast<int>(point)));
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=WorkerChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  // A finished meeting with two pieces on each track, entered while no worker runs.
  std::map<std::pair<Track, std::uint32_t>, std::string> prepare() {
    open_queue();
    add_meeting("m1");
    std::map<std::pair<Track, std::uint32_t>, std::string> bytes;
    for (std::uint32_t n = 0; n < 2; ++n) {
      for (const Track t : {Track::Mic, Track::Call}) {
        const auto path = add_piece("m1", t, n, 80 + n);
        std::ifstream in(path, std::ios::binary);
        bytes[{t, n}] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    finish("m1", 2, 2);
    close_queue();
    return bytes;
  }

  // After the restart: every piece reached the service once more or already, the meeting is done
  // and no file is left.
  void finish_after_restart(const std::map<std::pair<Track, std::uint32_t>, std::string>& bytes) {
    EXPECT_EQ(settle(), Tick::idle(std::nullopt));
    EXPECT_EQ(value("SELECT state FROM meetings"), "done");
    EXPECT_EQ(value("SELECT COUNT(*) FROM pieces WHERE state = 'confirmed'"), "4");
    EXPECT_FALSE(fs::exists(root_ / "m1"));
    const auto ids = fake_.meeting_ids();
    ASSERT_EQ(ids.size(), 1u) << "the meeting exists once on the service";
    const auto m = fake_.meeting(ids[0]);
    ASSERT_TRUE(m);
    for (const auto& [key, content] : bytes) {
      ASSERT_TRUE(m->stored.contains(key));
      EXPECT_EQ(m->stored.at(key).bytes, content);
      EXPECT_TRUE(m->confirmed.contains(key));
    }
    for (const auto& r : fake_.requests(Route::CreateMeeting)) {
      auto body = types::read<types::CreateMeetingRequest>(r.body);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->client_meeting_id, "m1");
    }
  }

  FakeService fake_;
  std::shared_ptr<FakeTokens> tokens_;
};

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

TEST_F(Kill, AfterCreateAnsweredBeforeItsIdWasStored) {
  const auto bytes = prepare();
  ASSERT_TRUE(killed(run_child(Point::CreateAnswered)));
  EXPECT_EQ(value("SELECT COALESCE(server_id, 'none') || create_tried FROM meetings"), "none1");
  EXPECT_EQ(fake_.meeting_ids().size(), 1u);

  open_queue();
  finish_after_restart(bytes);
  EXPECT_EQ(fake_.requests(Route::CreateMeeting).size(), 2u) << "the create is sent again, with the same id";
}

TEST_F(Kill, AfterTheUploadBeforeTheConfirmation) {
  const auto bytes = prepare();
  ASSERT_TRUE(killed(run_child(Point::PieceSent)));
  EXPECT_EQ(value("SELECT state FROM pieces WHERE track = 'mic' AND n = 0"), "closed");
  EXPECT_TRUE(fs::exists(piece_path("m1", Track::Mic, 0))) << "not deleted before the confirmation";
  EXPECT_EQ(fake_.requests(Route::StorageUpload).size(), 1u);
  EXPECT_TRUE(fake_.requests(Route::PieceConfirm).empty());

  open_queue();
  finish_after_restart(bytes);
}

TEST_F(Kill, AfterTheConfirmationsCommitBeforeTheFileDeletion) {
  const auto bytes = prepare();
  ASSERT_TRUE(killed(run_child(Point::ConfirmCommitted)));
  EXPECT_EQ(value("SELECT state FROM pieces WHERE track = 'mic' AND n = 0"), "confirmed");
  const auto left = piece_path("m1", Track::Mic, 0);
  EXPECT_TRUE(fs::exists(left));

  open_queue();
  EXPECT_FALSE(fs::exists(left)) << "the file of a confirmed piece goes at the next start";
  finish_after_restart(bytes);
  EXPECT_EQ(fake_.requests(Route::PieceConfirm).size(), 4u) << "a confirmed piece is not sent again";
}

// The service confirmed the piece but the journal never heard; by the restart the kept link has
// expired, so the next link call answers "piece_confirmed". That answer completes the piece.
TEST_F(Kill, AfterTheServiceConfirmedBeforeTheJournalKnew) {
  const auto bytes = prepare();
  ASSERT_TRUE(killed(run_child(Point::ConfirmAnswered)));
  EXPECT_EQ(value("SELECT state FROM pieces WHERE track = 'mic' AND n = 0"), "closed");
  ASSERT_EQ(fake_.requests(Route::PieceConfirm).size(), 1u);

  clock_->advance(16 * 60 * 1000);
  open_queue();
  finish_after_restart(bytes);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pieces WHERE held IS NOT NULL"), "0");
  EXPECT_EQ(fake_.requests(Route::PieceConfirm).size(), 4u) << "the piece the service holds is not confirmed again";
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
