// The upload pass and its steps against a scripted device API: order of work, due times, links,
// confirmations, files, and meetings that need no service call.
#include <atomic>
#include <future>
#include <thread>

#include "base/log.hpp"
#include "fixture.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using pieces::Track;
using queue::Tick;
using movrel_desktop_lib::testing::eventually;
namespace worker = queue::worker;

// "network" is the client's own code; the service's text "network" would be another code.
ApiError code(std::uint16_t status, std::string_view text) {
  return ApiError::make(status, text == "network" ? ErrorCode(ErrorCode::Kind::network) : ErrorCode::from_wire(text),
                        "message");
}

class Pass : public WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    api_ = open_scripted();
  }
  std::string meeting(const std::string& id, const char* column) {
    return value(std::string("SELECT ") + column + " FROM meetings WHERE local_id = '" + id + "'");
  }
  std::string piece(const std::string& id, const char* track, int n, const char* column) {
    return value(std::string("SELECT ") + column + " FROM pieces WHERE local_id = '" + id + "' AND track = '" +
                 track + "' AND n = " + std::to_string(n));
  }
  std::shared_ptr<ScriptedApi> api_;
};

TEST_F(Pass, FinishGoesBeforeWaitingPiecesAndEachPassTakesOneStep) {
  add_meeting("m1");
  add_piece("m1", Track::Call, 0);
  add_piece("m1", Track::Mic, 1);
  add_piece("m1", Track::Mic, 0);
  finish("m1", 2, 1);

  std::vector<std::vector<std::string>> per_pass;
  for (int i = 0; i < 10; ++i) {
    const auto before = api_->seen().size();
    const Tick t = pass();
    const auto all = api_->seen();
    per_pass.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (t.kind != Tick::Kind::Again) {
      EXPECT_EQ(t, Tick::idle(std::nullopt));
      break;
    }
  }
  const std::vector<std::vector<std::string>> expected = {
      {"create"}, {"finish"}, {"upload_url", "put", "confirm"}, {"upload_url", "put", "confirm"},
      {"upload_url", "put", "confirm"}, {}};
  EXPECT_EQ(per_pass, expected);
  EXPECT_EQ(meeting("m1", "state"), "done");
  for (const auto& [track, n] : {std::pair{"mic", 0}, std::pair{"mic", 1}, std::pair{"call", 0}}) {
    EXPECT_EQ(piece("m1", track, n, "state"), "confirmed");
    EXPECT_EQ(piece("m1", track, n, "attempts"), "1");
  }
  EXPECT_FALSE(fs::exists(root_ / "m1")) << "the empty folders are tidied away";
}

TEST_F(Pass, PassesNeverOverlap) {
  add_meeting("m1");
  add_meeting("m2");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> inside{0};
  api_->on_call = [&](const std::string&) {
    if (++inside == 1) released.wait();  // the first call waits for the test
  };
  std::thread a([&] { EXPECT_EQ(pass(), Tick::again()); });
  while (inside.load() == 0) std::this_thread::yield();
  std::thread b([&] { EXPECT_EQ(pass(), Tick::again()); });
  ASSERT_TRUE(eventually([&] { return queue::worker::UploaderPeer(*uploader_).passes_waiting() == 1; }));
  EXPECT_EQ(inside.load(), 1) << "a second pass started while the first was in its service call";
  release.set_value();
  a.join();
  b.join();
  EXPECT_EQ(api_->seen(), (std::vector<std::string>{"create", "create"}));
  EXPECT_NE(meeting("m2", "server_id"), "NULL");
}

TEST_F(Pass, OldestMeetingFirstAndOnlyOneHeadPerMeeting) {
  add_meeting("a");
  add_meeting("b");
  exec("UPDATE meetings SET created_at = 5");  // same millisecond: insertion order decides
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_NE(meeting("a", "server_id"), "NULL");
  EXPECT_EQ(meeting("b", "server_id"), "NULL");

  // While a's finish waits for its back-off, its due piece is not uploaded, and b goes on.
  add_piece("a", Track::Mic, 0);
  finish("a", 1, 0);
  exec("UPDATE meetings SET next_attempt_at = " + std::to_string(now_ms() + 45 * 60'000) + " WHERE local_id = 'a'");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_NE(meeting("b", "server_id"), "NULL");
  const auto t = pass();
  EXPECT_EQ(t, Tick::idle(queue::to_utc(now_ms() + 45 * 60'000)));
  EXPECT_EQ(piece("a", "mic", 0, "state"), "closed");

  // A due time two hours ahead means the clock went back: it is due at once.
  exec("UPDATE meetings SET next_attempt_at = " + std::to_string(now_ms() + 2 * 3'600'000) + " WHERE local_id = 'a'");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(meeting("a", "finish_sent"), "1");
}

TEST_F(Pass, HeldPieceKeepsMeetingOpenAndThePassGoesOn) {
  add_meeting("a");
  add_piece("a", Track::Mic, 0);
  finish("a", 1, 0);
  exec("UPDATE meetings SET server_id = 's', create_tried = 1, finish_sent = 1, state = 'finished' WHERE local_id = 'a'");
  exec("UPDATE pieces SET held = 'too_large'");
  add_meeting("b");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(api_->seen(), std::vector<std::string>{"create"});
  EXPECT_EQ(meeting("a", "state"), "finished");
}

TEST_F(Pass, DiscardedMeetingsNeedingNoCallAreRemovedEvenWhileSignedOutOrForAnotherAccount) {
  add_meeting("mine");
  add_meeting("theirs", false, "user-2");
  exec("UPDATE meetings SET discard_pending = 1, state = 'discarded'");
  queue_->set_account(std::nullopt);
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(pass(), Tick::held(queue::QueueHold::sign_in()));
  EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "0");
  EXPECT_TRUE(api_->seen().empty());
  const auto calls = observer_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "dropped mine"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "dropped theirs"), 1);
}

TEST_F(Pass, DiscardAfterATriedCreateGoesThroughTheService) {
  add_meeting("m");
  api_->fail("create", code(503, "unavailable"));
  EXPECT_EQ(pass(), Tick::again());  // tried, failed
  ASSERT_TRUE(queue_->discard("m"));
  EXPECT_EQ(settle(), Tick::idle(std::nullopt));
  EXPECT_EQ(api_->seen(), (std::vector<std::string>{"create", "create", "discard"}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "0");

  // Discarded before any create: never sent at all.
  add_meeting("n");
  ASSERT_TRUE(queue_->discard("n"));
  EXPECT_EQ(settle(), Tick::idle(std::nullopt));
  EXPECT_EQ(api_->seen().size(), 3u);
}

TEST_F(Pass, PrivateRefusedByTheWorkspace) {
  add_meeting("m", true);
  api_->fail("create", code(403, "not_permitted"));
  EXPECT_EQ(pass(), Tick::again());
  auto stored = types::read<types::CreateMeetingRequest>(meeting("m", "create_body"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->is_private);
  EXPECT_EQ(stored->client_meeting_id, "m");
  EXPECT_EQ(meeting("m", "held"), "NULL");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(meeting("m", "server_id"), "srv-m");

  // A private mark refused later is dropped and the meeting goes on as it is.
  ASSERT_TRUE(queue_->set_private("m"));
  api_->fail("private", code(403, "not_permitted"));
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(meeting("m", "private_pending"), "0");
  EXPECT_EQ(meeting("m", "held"), "NULL");
  EXPECT_EQ(meeting("m", "attempts"), "0");
}

TEST_F(Pass, OnlyAnotherAccountsMeetingsWait) {
  add_meeting("theirs", false, "user-2");
  EXPECT_EQ(pass(), Tick::held(queue::QueueHold::other_account("user-2")));
  add_meeting("mine");
  exec("UPDATE meetings SET next_attempt_at = " + std::to_string(now_ms() + 60'000) + " WHERE local_id = 'mine'");
  EXPECT_EQ(pass(), Tick::idle(queue::to_utc(now_ms() + 60'000)));
  EXPECT_TRUE(api_->seen().empty());
}

TEST_F(Pass, StoredRecordThatCannotBeReadSetsOnlyThatMeetingAside) {
  add_meeting("bad");
  add_meeting("good");
  exec("UPDATE meetings SET create_body = '{not json' WHERE local_id = 'bad'");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(meeting("bad", "held"), "unreadable");
  EXPECT_TRUE(meeting("bad", "last_error").starts_with("unreadable: queue record: "));
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(meeting("good", "server_id"), "srv-good");

  // A column of the wrong type reads as unreadable too.
  exec("UPDATE meetings SET held = NULL, attempts = 'x' WHERE local_id = 'bad'");
  EXPECT_EQ(pass(), Tick::idle(std::nullopt));
  EXPECT_EQ(meeting("bad", "held"), "unreadable");
}

class Piece : public Pass {
 protected:
  void SetUp() override {
    Pass::SetUp();
    add_meeting("m");
    file_ = add_piece("m", Track::Mic, 0);
    exec("UPDATE meetings SET server_id = 'srv-m', create_tried = 1");
  }
  fs::path file_;
};

TEST_F(Piece, KeptLinkIsReusedOnlyWithAMinuteLeft) {
  api_->fail("put", code(503, "http_503"));  // a storage failure asks for a new link
  api_->fail("put", code(0, "network"));
  api_->fail("put", code(0, "network"));
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(piece("m", "mic", 0, "link_json"), "NULL");
  exec("UPDATE pieces SET next_attempt_at = 0");
  EXPECT_EQ(pass(), Tick::again());  // new link, network failure: kept
  const std::int64_t expires = number("SELECT link_expires_at FROM pieces");
  EXPECT_EQ(expires, now_ms() + 15 * 60'000);

  clock_->set_wall(queue::to_utc(expires - 60'000));
  exec("UPDATE pieces SET next_attempt_at = 0");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(api_->seen(), (std::vector<std::string>{"upload_url", "put", "upload_url", "put", "put"}));

  clock_->set_wall(queue::to_utc(expires - 59'999));
  exec("UPDATE pieces SET next_attempt_at = 0");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(api_->seen().size(), 8u);
  EXPECT_EQ(api_->seen()[5], "upload_url");
  EXPECT_EQ(piece("m", "mic", 0, "state"), "confirmed");
}

TEST_F(Piece, LinkExpiryFollowsTheServicesOwnClock) {
  struct Case {
    std::chrono::minutes life;
    std::int64_t expect_ms;
  };
  for (const Case c : {Case{std::chrono::minutes(15), 900'000}, Case{std::chrono::minutes(180), 3'600'000},
                       Case{std::chrono::minutes(-5), 0}}) {
    api_->link_life = c.life;
    api_->fail("put", code(0, "network"));
    exec("UPDATE pieces SET link_json = NULL, link_expires_at = NULL, next_attempt_at = 0");
    EXPECT_EQ(pass(), Tick::again());
    EXPECT_EQ(number("SELECT link_expires_at FROM pieces"), now_ms() + c.expect_ms) << c.life.count();
  }
}

TEST_F(Piece, ConfirmationAlsoMarksOtherPiecesTheServiceHolds) {
  const auto p3 = add_piece("m", Track::Mic, 3);
  const auto p4 = add_piece("m", Track::Mic, 4);
  const auto p5 = add_piece("m", Track::Mic, 5);
  exec("UPDATE pieces SET held = 'too_large' WHERE n = 5");
  types::ConfirmResponse answer;
  answer.confirmed = true;
  answer.received.mic = {0, 3, 4, 5, 9};
  api_->confirm_answer = answer;
  base::log::Capture logs;
  EXPECT_EQ(pass(), Tick::again());
  for (int n : {0, 3, 4}) EXPECT_EQ(piece("m", "mic", n, "state"), "confirmed") << n;
  EXPECT_EQ(piece("m", "mic", 5, "state"), "closed");
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(fs::exists(p3));
  EXPECT_FALSE(fs::exists(p4));
  EXPECT_TRUE(fs::exists(p5));
  EXPECT_TRUE(logs.has("piece 0 of mic confirmed (3 on the server)", "movrel_desktop_lib::queue::worker"));
}

TEST_F(Piece, NotConfirmedBacksOffAndKeepsTheFile) {
  types::ConfirmResponse answer;
  answer.confirmed = false;
  api_->confirm_answer = answer;
  const std::int64_t now = now_ms();
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(piece("m", "mic", 0, "state"), "closed");
  EXPECT_EQ(piece("m", "mic", 0, "last_error"), "not_confirmed");
  EXPECT_EQ(number("SELECT next_attempt_at FROM pieces"), now + 5000);
  EXPECT_NE(piece("m", "mic", 0, "link_json"), "NULL");
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(Piece, FileThatChangedOrVanishedIsHeldAndNeverSent) {
  { std::ofstream(file_, std::ios::app) << "more"; }
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(piece("m", "mic", 0, "held"), "file_changed");
  EXPECT_EQ(piece("m", "mic", 0, "last_error"), "the file changed on disk");

  const auto gone = add_piece("m", Track::Call, 0);
  fs::remove(gone);
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(piece("m", "call", 0, "held"), "file_missing");
  EXPECT_EQ(piece("m", "call", 0, "last_error"), "the file is not on disk");
  EXPECT_TRUE(api_->seen().empty());

  // A path that cannot be read as a file's metadata backs off instead.
  const auto p = add_piece("m", Track::Mic, 1);
  fs::remove(p);
  fs::create_directories(p.parent_path());
  exec("UPDATE pieces SET path = '" + (p / "x").string() + "' WHERE n = 1 AND track = 'mic'");
  { std::ofstream(p) << "not a folder"; }
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(piece("m", "mic", 1, "last_error"), "file_unreadable (NotADirectory)");
  EXPECT_EQ(piece("m", "mic", 1, "held"), "NULL");
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
