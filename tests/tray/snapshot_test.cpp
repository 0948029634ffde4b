// The snapshot as the pages read it: the status chosen from the inputs, the rows, and the exact
// JSON text, key order and nulls included.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::tray::snapshot {
namespace {

using api::types::CallApp;
using api::types::DestinationType;
using api::types::MeetingStatus;

base::time::SysTime at(const char* text) { return *base::time::parse_rfc3339(text); }

std::string json_of(const SnapshotInputs& in) { return *build_snapshot(in).response_body(); }

// The status object alone, for the cases that only choose the status.
std::string status_of(const SnapshotInputs& in) { return base::json::dump(to_json(build_snapshot(in))["status"]); }

auth::session::Account ann() {
  auth::session::Account a;
  a.user_id = "u1";
  a.name = "Ann Lee";
  a.email = "ann@example.com";
  a.workspace_name = "Acme";
  return a;
}

session::machine::RecordingView recording() {
  session::machine::RecordingView v;
  v.local_id = "loc-1";
  v.app = CallApp::Zoom;
  v.app_label = "Zoom";
  v.elapsed_sec = 75;
  v.is_private = true;
  return v;
}

detect::rules::DetectedCall call(CallApp app, std::string label, std::optional<std::string> title) {
  detect::rules::DetectedCall c;
  c.app = app;
  c.app_label = std::move(label);
  c.title = std::move(title);
  return c;
}

NotesReady notes() {
  return NotesReady{"m-9", "Retro", "https://app.example.com/meetings/m-9",
                    std::vector<std::pair<DestinationType, std::string>>{{DestinationType::Email, "Team"},
                                                                         {DestinationType::Webhook, "CRM"}},
                    42, true};
}

api::types::RecentItem recent_item(std::string id, MeetingStatus status, std::optional<api::types::RecentQueue> queue = {}) {
  api::types::RecentItem i;
  i.id = id;
  i.title = "Meeting " + id;
  i.status = status;
  i.queue = queue;
  i.url = "https://app.example.com/meetings/" + id;
  return i;
}

SnapshotInputs signed_in() {
  SnapshotInputs in;
  in.app_version = "1.4.0";
  in.account = ann();
  in.private_allowed = true;
  in.record_mode = api::types::RecordMode::Ask;
  return in;
}

TEST(Snapshot, SignedOutIsTheWholeRecordWithItsNulls) {
  SnapshotInputs in;
  in.app_version = "1.4.0";
  EXPECT_EQ(json_of(in),
            R"({"platform":"mac","locale":"en","appVersion":"1.4.0","privateAllowed":false,"consentLine":null,)"
            R"("account":null,"status":{"kind":"signed_out"},"attention":[],)"
            R"("attentionDetail":{"otherAccount":null,"gaveUp":[]},"autoPaused":null,"callDetected":null,)"
            R"("ask":null,"recent":[],"queue":{"pieces":0,"bytes":0,"meetings":0,"retryableHeld":0},)"
            R"("update":{"state":"up_to_date","version":null}})");
}

TEST(Snapshot, EveryPartFilled) {
  auto in = signed_in();
  in.locale = locale::Locale::Ar;
  in.consent_line = "هذا الاجتماع مسجل";
  in.attention = {Attention::LowDisk, Attention::ChannelGaveUp, Attention::HeldForOtherAccount};
  in.attention_detail = {{pieces::Track::Mic, pieces::Track::Call}, "bob@example.com"};
  in.detected_call = call(CallApp::Meet, "Google Meet", "Standup");
  in.pending_ask = call(CallApp::Other, "Whereby", std::nullopt);
  in.unsent = {{"loc-7", "Local one"}};
  in.recent = {recent_item("s1", MeetingStatus::Processing, api::types::RecentQueue{3, false, std::nullopt}),
               recent_item("s2", MeetingStatus::Ready)};
  in.queue_stats.queued_pieces = 4;
  in.queue_stats.queued_bytes = 5'000'000'000;
  in.queue_stats.active_meetings = 2;
  in.queue_stats.retryable_held = 1;
  in.update_kind = UpdateKind::ReadyAfterCall;
  in.update_version = "1.5.0";
  in.paused_until = at("2026-12-16T18:00:00.250Z");
  EXPECT_EQ(json_of(in),
            R"({"platform":"mac","locale":"ar","appVersion":"1.4.0","privateAllowed":true,)"
            R"("consentLine":"هذا الاجتماع مسجل","account":{"name":"Ann Lee","email":"ann@example.com","workspaceName":"Acme"},)"
            R"("status":{"kind":"auto_paused","until":"2026-12-16T18:00:00.250Z"},)"
            R"("attention":["low_disk","channel_gave_up","held_for_other_account"],)"
            R"("attentionDetail":{"otherAccount":"bob@example.com","gaveUp":["mic","call"]},)"
            R"("autoPaused":{"until":"2026-12-16T18:00:00.250Z"},)"
            R"("callDetected":{"app":"meet","appLabel":"Google Meet"},)"
            R"("ask":{"app":"other","appLabel":"Whereby","title":null},)"
            R"("recent":[{"id":"loc-7","title":"Local one","status":"uploading_local","url":null},)"
            R"({"id":"s1","title":"Meeting s1","status":"processing","url":"https://app.example.com/meetings/s1","waitingAhead":3},)"
            R"({"id":"s2","title":"Meeting s2","status":"ready","url":"https://app.example.com/meetings/s2"}],)"
            R"("queue":{"pieces":4,"bytes":5000000000,"meetings":2,"retryableHeld":1},)"
            R"("update":{"state":"ready_after_call","version":"1.5.0"}})");
}

TEST(Snapshot, StatusKinds) {
  auto rec = signed_in();
  rec.recording = recording();
  rec.recording->window_title = "Weekly";
  rec.recording->muted = false;
  rec.badge_visible = true;
  auto rec_signed_out = SnapshotInputs{};
  rec_signed_out.recording = recording();
  auto sending = signed_in();
  sending.queue_stats.uploading = queue::Uploading{"Planning", 3, 8};
  sending.notes_ready = notes();
  auto sending_other_hold = sending;
  sending_other_hold.hold = queue::QueueHold::other_account("bob@example.com");
  auto inactive = sending;
  inactive.hold = queue::QueueHold::workspace_inactive();
  auto outdated = sending;
  outdated.hold = queue::QueueHold::app_outdated("https://example.com/get");
  auto no_destinations = signed_in();
  no_destinations.notes_ready = notes();
  no_destinations.notes_ready->destinations.reset();
  no_destinations.notes_ready->review = false;
  auto forever = signed_in();
  forever.paused_until = at("9999-12-31T00:00:00Z");
  auto micro = signed_in();
  micro.paused_until = at("2026-01-02T03:04:05.000006Z");
  auto signed_out_paused = SnapshotInputs{};
  signed_out_paused.paused_until = at("2026-01-02T03:04:05Z");

  const struct {
    const char* name;
    SnapshotInputs in;
    const char* status;
  } cases[] = {
      {"ready", signed_in(), R"({"kind":"ready","recordMode":"ask"})"},
      {"recording",
       rec,
       R"({"kind":"recording","elapsedSec":75,"app":"zoom","appLabel":"Zoom","title":"Weekly","muted":false,)"
       R"("paused":false,"private":true,"badgeVisible":true})"},
      {"recording while signed out, mute unknown",
       rec_signed_out,
       R"({"kind":"recording","elapsedSec":75,"app":"zoom","appLabel":"Zoom","title":null,"muted":null,)"
       R"("paused":false,"private":true,"badgeVisible":false})"},
      {"sending wins over notes", sending, R"({"kind":"sending","title":"Planning","sent":3,"total":8})"},
      {"another account's hold keeps sending", sending_other_hold,
       R"({"kind":"sending","title":"Planning","sent":3,"total":8})"},
      {"an inactive workspace hides sending",
       inactive,
       R"({"kind":"notes_ready","meetingId":"m-9","title":"Retro","durationMin":42,)"
       R"("url":"https://app.example.com/meetings/m-9","review":true,)"
       R"("sentTo":[{"type":"email","name":"Team"},{"type":"webhook","name":"CRM"}]})"},
      {"an outdated app hides sending", outdated, nullptr},
      {"notes without destinations",
       no_destinations,
       R"({"kind":"notes_ready","meetingId":"m-9","title":"Retro","durationMin":42,)"
       R"("url":"https://app.example.com/meetings/m-9","review":false,"sentTo":null})"},
      {"paused until further notice", forever, R"({"kind":"auto_paused","until":null})"},
      {"microsecond fraction", micro, R"({"kind":"auto_paused","until":"2026-01-02T03:04:05.000006Z"})"},
      {"signed out outranks a pause", signed_out_paused, R"({"kind":"signed_out"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status) {
      EXPECT_EQ(status_of(c.in), c.status);
    } else {
      EXPECT_EQ(status_of(c.in), status_of(inactive));
    }
  }
  EXPECT_EQ(build_snapshot(forever).auto_paused, AutoPaused{std::nullopt});
}

TEST(Snapshot, ACallSeenDuringARecordingIsNotOfferedButTheAskStays) {
  auto in = signed_in();
  in.recording = recording();
  in.detected_call = call(CallApp::Teams, "Teams", "Sync");
  in.pending_ask = call(CallApp::Teams, "Teams", "Sync");
  const auto snap = build_snapshot(in);
  EXPECT_EQ(snap.call_detected, std::nullopt);
  EXPECT_EQ(snap.ask, (AskView{CallApp::Teams, "Teams", "Sync"}));
}

TEST(Snapshot, RecentRows) {
  const auto ids = [](const SnapshotInputs& in) {
    std::vector<std::pair<std::string, RowStatus>> out;
    for (const auto& r : build_snapshot(in).recent) out.emplace_back(r.id, r.status);
    return out;
  };
  auto crowded = signed_in();
  for (int i = 0; i < 6; ++i) crowded.unsent.emplace_back("loc-" + std::to_string(i), "Local");
  for (int i = 0; i < 5; ++i) crowded.recent.push_back(recent_item("s" + std::to_string(i), MeetingStatus::Ready));
  std::vector<std::pair<std::string, RowStatus>> five_local;
  for (int i = 0; i < 5; ++i) five_local.emplace_back("loc-" + std::to_string(i), RowStatus::UploadingLocal);
  EXPECT_EQ(ids(crowded), five_local);

  auto server = signed_in();
  server.recent = {recent_item("c", MeetingStatus::NeedsReview), recent_item("a", MeetingStatus::Failed),
                   recent_item("b", MeetingStatus::Uploading)};
  EXPECT_EQ(ids(server), (std::vector<std::pair<std::string, RowStatus>>{
                             {"c", RowStatus::NeedsReview}, {"a", RowStatus::Failed}, {"b", RowStatus::Uploading}}));

  // Only a processing item waiting in the processing queue says how many are ahead.
  auto waiting = signed_in();
  waiting.recent = {recent_item("run", MeetingStatus::Processing, api::types::RecentQueue{2, true, 30}),
                    recent_item("none", MeetingStatus::Processing),
                    recent_item("ready", MeetingStatus::Ready, api::types::RecentQueue{2, false, std::nullopt}),
                    recent_item("wait", MeetingStatus::Processing, api::types::RecentQueue{0, false, std::nullopt})};
  const auto rows = to_json(build_snapshot(waiting))["recent"];
  EXPECT_FALSE(rows[0].contains("waitingAhead"));
  EXPECT_FALSE(rows[1].contains("waitingAhead"));
  EXPECT_FALSE(rows[2].contains("waitingAhead"));
  EXPECT_EQ(rows[3]["waitingAhead"], 0);
}

TEST(Snapshot, EqualityCoversEveryField) {
  auto in = signed_in();
  in.recording = recording();
  const auto a = build_snapshot(in);
  EXPECT_EQ(a, build_snapshot(in));
  in.recording->elapsed_sec += 1;
  EXPECT_NE(a, build_snapshot(in));
  auto b = a;
  b.ask = AskView{};
  EXPECT_NE(a, b);
}

TEST(Snapshot, TextThatIsNotUtf8FailsTheReplyInsteadOfThrowing) {
  auto in = signed_in();
  in.unsent = {{"loc-1", std::string("bad \xff title")}};
  const auto body = build_snapshot(in).response_body();
  ASSERT_FALSE(body.has_value());
  EXPECT_FALSE(body.error().message().empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::tray::snapshot
