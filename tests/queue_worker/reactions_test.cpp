// Failure classification, back-off arithmetic, and what each reaction writes to the journal.
#include <cmath>

#include "fixture.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using queue::Tick;
using queue::worker::CallKind;
using queue::worker::Reaction;
namespace worker = queue::worker;

ApiError err(std::uint16_t status, std::string_view code, std::optional<base::json::Value> details = std::nullopt) {
  if (code == "other_account") return ApiError::other_account();
  ApiError e = ApiError::make(status, code == "network" ? ErrorCode(ErrorCode::Kind::network) : ErrorCode::from_wire(code),
                              "message");
  e.details = std::move(details);
  return e;
}

// "hold:m", "hold:p", "queue:sign_in", "queue:inactive", "queue:outdated <url>", "retry:<ms>",
// "newlink", "checkfile", "closed", "other".
std::string show(const Reaction& r) {
  switch (r.kind) {
    case Reaction::Kind::Retry:
      return "retry:" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(r.after).count());
    case Reaction::Kind::NewLink: return "newlink";
    case Reaction::Kind::CheckFile: return "checkfile";
    case Reaction::Kind::HoldQueue:
      switch (r.hold.kind) {
        case queue::QueueHold::Kind::SignIn: return "queue:sign_in";
        case queue::QueueHold::Kind::WorkspaceInactive: return "queue:inactive";
        case queue::QueueHold::Kind::AppOutdated: return "queue:outdated " + r.hold.label;
        case queue::QueueHold::Kind::OtherAccount: return "queue:other " + r.hold.label;
      }
      return "?";
    case Reaction::Kind::Hold: return r.piece ? "hold:p" : "hold:m";
    case Reaction::Kind::Closed: return "closed";
    case Reaction::Kind::OtherAccount: return "other";
  }
  return "?";
}

struct Row {
  ApiError error;
  std::array<std::string, 4> expect;  // Meeting, Discard, Piece, Transfer
};

const std::string kDefaultOutdated = "queue:outdated " + std::string(worker::kDefaultDownloadUrl);

std::vector<Row> reaction_table() {
  const auto dl = base::json::Value{{"downloadUrl", "https://example.com/get"}};
  const auto ra = base::json::Value{{"retryAfter", 12.5}};
  return {
      {err(401, "rate_limited"), {"queue:sign_in", "queue:sign_in", "queue:sign_in", "queue:sign_in"}},
      {err(0, "other_account"), {"other", "other", "other", "other"}},
      {err(400, "invalid"), {"hold:m", "hold:m", "hold:p", "hold:p"}},
      {err(400, "unauthenticated"), {"queue:sign_in", "queue:sign_in", "queue:sign_in", "queue:sign_in"}},
      {err(400, "token_expired"), {"queue:sign_in", "queue:sign_in", "queue:sign_in", "queue:sign_in"}},
      {err(400, "invalid_grant"), {"queue:sign_in", "queue:sign_in", "queue:sign_in", "queue:sign_in"}},
      {err(403, "device_revoked"), {"queue:sign_in", "queue:sign_in", "queue:sign_in", "queue:sign_in"}},
      {err(403, "not_permitted"), {"hold:m", "hold:m", "hold:m", "hold:m"}},
      {err(403, "workspace_inactive"), {"queue:inactive", "queue:inactive", "queue:inactive", "queue:inactive"}},
      {err(404, "not_found"), {"hold:m", "closed", "hold:m", "hold:m"}},
      {err(409, "conflict"), {"hold:m", "hold:m", "hold:p", "hold:m"}},
      {err(409, "piece_confirmed"), {"hold:p", "hold:p", "hold:p", "hold:p"}},
      {err(409, "meeting_closed"), {"closed", "closed", "closed", "closed"}},
      {err(413, "too_large"), {"hold:p", "hold:p", "hold:p", "hold:p"}},
      {err(409, "object_missing"), {"newlink", "newlink", "newlink", "newlink"}},
      {err(400, "checksum_mismatch"), {"checkfile", "checkfile", "checkfile", "checkfile"}},
      {err(426, "app_outdated"), {kDefaultOutdated, kDefaultOutdated, kDefaultOutdated, kDefaultOutdated}},
      {err(426, "app_outdated", dl),
       {"queue:outdated https://example.com/get", "queue:outdated https://example.com/get",
        "queue:outdated https://example.com/get", "queue:outdated https://example.com/get"}},
      {err(429, "rate_limited", ra), {"retry:12500", "retry:12500", "retry:12500", "retry:12500"}},
      {err(500, "internal"), {"retry:0", "retry:0", "retry:0", "retry:0"}},
      {err(503, "unavailable"), {"retry:0", "retry:0", "retry:0", "retry:0"}},
      {err(0, "network"), {"retry:0", "retry:0", "retry:0", "retry:0"}},
      {err(200, "bad_answer"), {"hold:m", "hold:m", "hold:p", "newlink"}},
      {err(418, "http_418"), {"hold:m", "hold:m", "hold:p", "newlink"}},
      {err(403, "SignatureDoesNotMatch"), {"hold:m", "hold:m", "hold:p", "newlink"}},
      {err(503, "http_503"), {"retry:0", "retry:0", "retry:0", "newlink"}},
      {err(0, "odd"), {"retry:0", "retry:0", "retry:0", "newlink"}},
  };
}

constexpr std::array<CallKind, 4> kKinds{CallKind::Meeting, CallKind::Discard, CallKind::Piece, CallKind::Transfer};

TEST(Classify, EveryCodeAndCallKind) {
  for (const auto& row : reaction_table()) {
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      EXPECT_EQ(show(worker::classify(row.error, kKinds[k])), row.expect[k])
          << row.error.code.as_wire() << " (" << row.error.status << ") on call kind " << k;
    }
  }
}

TEST(Classify, ServiceDelay) {
  struct Case {
    std::optional<base::json::Value> details;
    std::int64_t ms;
  };
  const std::vector<Case> cases = {
      {base::json::Value{{"retryAfter", 12.5}}, 12'500},
      {base::json::Value{{"retryAfter", 7}}, 7'000},
      {base::json::Value{{"retryAfter", 100000}}, 3'600'000},
      {base::json::Value{{"retryAfter", 1e300}}, 3'600'000},
      {base::json::Value{{"retryAfter", -5}}, 0},
      {base::json::Value{{"retryAfter", 0}}, 0},
      {base::json::Value{{"retryAfter", "soon"}}, 0},
      {base::json::Value{{"other", 3}}, 0},
      {base::json::Value::array({1, 2}), 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto r = worker::classify(err(429, "rate_limited", c.details), CallKind::Piece);
    ASSERT_EQ(r.kind, Reaction::Kind::Retry);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(r.after).count(), c.ms)
        << (c.details ? base::json::dump(*c.details) : "none");
  }
}

TEST(Backoff, GrowsToTenMinutesAndHonoursTheServiceDelay) {
  using std::chrono::milliseconds;
  struct Case {
    std::uint32_t attempts;
    std::chrono::nanoseconds after;
    std::int64_t ms;
  };
  const std::vector<Case> cases = {
      {0, {}, 5'000},      {1, {}, 10'000},     {2, {}, 20'000},      {6, {}, 320'000},
      {7, {}, 600'000},    {40, {}, 600'000},   {1, milliseconds(12'500), 12'500},
      {1, milliseconds(7'000), 10'000},         {1, milliseconds(10'300), 10'300},
      {1, milliseconds(9'999), 10'000},         {7, std::chrono::seconds(3600), 3'600'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worker::backoff_ms(c.attempts, c.after), c.ms) << c.attempts << " " << c.after.count();
  }
}

TEST(Describe, CodeAndStatus) {
  EXPECT_EQ(worker::describe(err(404, "not_found")), "not_found (404)");
  EXPECT_EQ(worker::describe(err(418, "http_418")), "http_418 (418)");
  EXPECT_EQ(worker::describe(err(200, "bad_answer")), "bad_answer (200)");
  EXPECT_EQ(worker::describe(err(0, "network")), "network");
  EXPECT_EQ(worker::describe(err(0, "other_account")), "other_account");
}

// Each reaction of the table carried out on a journal: one pass with the failing call, then the
// meeting's and the piece's columns, the queue-wide hold and the pass outcome.
class Applied : public WorkerFixture {
 protected:
  static constexpr const char* kId = "m1";

  void prepare(CallKind kind, const ApiError& e) {
    api_ = open_scripted();
    add_meeting(kId);
    if (kind == CallKind::Meeting) {
      api_->fail("create", e);
      return;
    }
    if (kind == CallKind::Discard) {
      exec("UPDATE meetings SET server_id = 'srv-m1', create_tried = 1, discard_pending = 1, state = 'discarded'");
      api_->fail("discard", e);
      return;
    }
    file_ = add_piece(kId, pieces::Track::Mic, 0);
    exec("UPDATE meetings SET server_id = 'srv-m1', create_tried = 1");
    api_->fail(kind == CallKind::Piece ? "upload_url" : "put", e);
  }

  std::string meeting(const char* column) { return value(std::string("SELECT ") + column + " FROM meetings"); }
  std::string piece(const char* column) { return value(std::string("SELECT ") + column + " FROM pieces"); }

  std::shared_ptr<ScriptedApi> api_;
  fs::path file_;
};

TEST_F(Applied, EveryReactionWritesItsColumns) {
  for (const auto& row : reaction_table()) {
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      const CallKind kind = kKinds[k];
      const bool piece_call = kind == CallKind::Piece || kind == CallKind::Transfer;
      const std::string code(row.error.code.as_wire());
      const std::string text = worker::describe(row.error);
      // On a piece call the service's "piece_confirmed" is the confirmation itself.
      const std::string expect = code == "piece_confirmed" && kind == CallKind::Piece ? "confirmed" : row.expect[k];
      SCOPED_TRACE(code + " on call kind " + std::to_string(k) + " -> " + expect);
      TearDown();
      SetUp();
      prepare(kind, row.error);
      const std::int64_t now = now_ms();
      const Tick tick = pass();

      if (expect.starts_with("queue:")) {
        EXPECT_EQ(tick.kind, Tick::Kind::Held);
        EXPECT_EQ(queue_->global_hold_now(), tick.hold);
        EXPECT_EQ(meeting("held"), "NULL");
        EXPECT_EQ(meeting("attempts"), "0");
        if (piece_call) {
          EXPECT_EQ(piece("attempts"), "0");
        }
      } else if (expect == "other") {
        EXPECT_EQ(tick, Tick::idle(queue::to_utc(now + 2000)));
        EXPECT_EQ(meeting("attempts"), "0");
        EXPECT_EQ(meeting("last_error"), "NULL");
      } else if (expect == "closed") {
        EXPECT_EQ(tick, Tick::again());
        EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "0");
        EXPECT_FALSE(fs::exists(root_ / kId));
        EXPECT_EQ(observer_->calls().back(), std::string("dropped ") + kId);
      } else if (!piece_call && !expect.starts_with("retry:")) {
        // Every hold, new-link or file check on a meeting call holds the meeting with the code.
        EXPECT_EQ(tick, Tick::again());
        EXPECT_EQ(meeting("held"), code);
        EXPECT_EQ(meeting("last_error"), text);
        EXPECT_EQ(meeting("attempts"), "0");
        EXPECT_EQ(meeting("next_attempt_at"), "0");
      } else if (expect.starts_with("retry:")) {
        const std::int64_t wait = std::max<std::int64_t>(5000, std::stoll(expect.substr(6)));
        EXPECT_EQ(tick, Tick::again());
        const char* table = piece_call ? "pieces" : "meetings";
        EXPECT_EQ(value(std::string("SELECT attempts FROM ") + table), "1");
        EXPECT_EQ(number(std::string("SELECT next_attempt_at FROM ") + table), now + wait);
        EXPECT_EQ(value(std::string("SELECT last_error FROM ") + table), text);
        if (kind == CallKind::Transfer) {
          EXPECT_NE(piece("link_json"), "NULL") << "a retry keeps the link";
        }
        EXPECT_EQ(meeting("held"), "NULL");
      } else if (expect == "hold:m") {
        EXPECT_EQ(meeting("held"), code);
        EXPECT_EQ(meeting("last_error"), text);
        EXPECT_EQ(piece("held"), "NULL");
        EXPECT_EQ(piece("attempts"), "0");
      } else if (expect == "hold:p") {
        EXPECT_EQ(piece("held"), code);
        EXPECT_EQ(piece("last_error"), text);
        EXPECT_EQ(piece("attempts"), "1");
        EXPECT_EQ(meeting("held"), "NULL");
      } else if (expect == "confirmed") {
        EXPECT_EQ(tick, Tick::again());
        EXPECT_EQ(piece("state"), "confirmed");
        EXPECT_EQ(piece("held"), "NULL");
        EXPECT_FALSE(fs::exists(file_)) << "the confirmed piece's file goes";
      } else if (expect == "newlink" || expect == "checkfile") {
        // The file still matches its digest, so a digest complaint only asks for a new link.
        EXPECT_EQ(piece("held"), "NULL");
        EXPECT_EQ(piece("attempts"), "1");
        EXPECT_EQ(number("SELECT next_attempt_at FROM pieces"), now + 5000);
        EXPECT_EQ(piece("link_json"), "NULL");
        EXPECT_EQ(piece("link_expires_at"), "NULL");
      } else {
        ADD_FAILURE() << "no check for " << expect;
      }
      if (piece_call && expect != "closed" && expect != "confirmed") {
        EXPECT_TRUE(fs::exists(file_)) << "a failure never deletes the file";
      }
    }
  }
}

TEST_F(Applied, DigestMismatchWithChangedBytesHoldsThePiece) {
  prepare(CallKind::Transfer, err(400, "checksum_mismatch"));
  {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << std::string(64, 'z');
  }
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(piece("held"), "file_changed");
  EXPECT_EQ(piece("last_error"), "checksum_mismatch (400)");
}

TEST_F(Applied, BackOffGrowsWithEveryFailureOfTheSameRow) {
  prepare(CallKind::Meeting, err(503, "unavailable"));
  for (int i = 0; i < 8; ++i) api_->fail("create", err(503, "unavailable"));
  const std::vector<std::int64_t> waits = {5, 10, 20, 40, 80, 160, 320, 600, 600};
  for (const std::int64_t w : waits) {
    const std::int64_t now = now_ms();
    ASSERT_EQ(pass(), Tick::again());
    EXPECT_EQ(number("SELECT next_attempt_at FROM meetings"), now + w * 1000);
    clock_->advance(static_cast<std::uint64_t>(w) * 1000);
  }
  EXPECT_EQ(meeting("attempts"), "9");
}

TEST_F(Applied, UserRetryReleasesUnreadableAnswerHolds) {
  // A captive portal's page in place of the service's answer holds the meeting; the user's retry
  // must be able to send it again.
  prepare(CallKind::Meeting, err(200, "bad_answer"));
  ASSERT_EQ(pass(), Tick::again());
  ASSERT_EQ(meeting("held"), "bad_answer");
  EXPECT_EQ(queue_->stats().retryable_held, 1u);
  EXPECT_EQ(queue_->retry_held(), 1u);
  EXPECT_EQ(meeting("held"), "NULL");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(meeting("server_id"), "srv-m1");

  // The same for a piece whose link request got such an answer.
  TearDown();
  SetUp();
  prepare(CallKind::Piece, err(200, "bad_answer"));
  ASSERT_EQ(pass(), Tick::again());
  ASSERT_EQ(piece("held"), "bad_answer");
  EXPECT_EQ(queue_->retry_held(), 1u);
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(piece("state"), "confirmed");
}

TEST_F(Applied, OtherHoldsStayAfterTheUserRetry) {
  prepare(CallKind::Meeting, err(413, "too_large"));
  ASSERT_EQ(pass(), Tick::again());
  EXPECT_EQ(queue_->retry_held(), 0u);
  EXPECT_EQ(meeting("held"), "too_large");
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
