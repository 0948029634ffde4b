#include "tray/snapshot.hpp"

#include <chrono>

#include "base/json.hpp"

namespace movrel_desktop_lib::tray::snapshot {

namespace {

using base::json::Value;

// The service's "until further notice" is the year 9999; the pages show that as no end at all.
std::optional<base::time::SysTime> shown_until(const std::optional<base::time::SysTime>& until) {
  using namespace std::chrono;
  if (!until) return std::nullopt;
  const year_month_day day{floor<days>(*until)};
  if (day.year() >= year{9999}) return std::nullopt;
  return until;
}

Value time_or_null(const std::optional<base::time::SysTime>& t) {
  return t ? Value(base::time::format_rfc3339(*t)) : Value(nullptr);
}

template <class T>
Value or_null(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

RowStatus row_status(api::types::MeetingStatus s) {
  using M = api::types::MeetingStatus;
  switch (s) {
    case M::Recording: return RowStatus::Recording;
    case M::Uploading: return RowStatus::Uploading;
    case M::Processing: return RowStatus::Processing;
    case M::Ready: return RowStatus::Ready;
    case M::NeedsReview: return RowStatus::NeedsReview;
    case M::Failed: return RowStatus::Failed;
  }
  return RowStatus::Failed;
}

Status status_of(const SnapshotInputs& in) {
  if (in.recording) {
    const auto& r = *in.recording;
    return RecordingStatus{r.elapsed_sec, r.app,      r.app_label,  r.window_title,
                           r.muted,       r.paused,   r.is_private, in.badge_visible};
  }
  if (!in.account) return SignedOutStatus{};
  const bool line_held = in.hold && in.hold->kind != queue::QueueHold::Kind::OtherAccount;
  if (in.queue_stats.uploading && !line_held) {
    const auto& u = *in.queue_stats.uploading;
    return SendingStatus{u.title, u.done, u.total};
  }
  if (in.notes_ready) {
    const auto& n = *in.notes_ready;
    std::optional<std::vector<SentToLine>> sent_to;
    if (n.destinations) {
      sent_to.emplace();
      for (const auto& [type, name] : *n.destinations) sent_to->push_back({type, name});
    }
    return NotesReadyStatus{n.meeting_id, n.title, n.duration_min, n.url, n.review, std::move(sent_to)};
  }
  if (in.paused_until) return AutoPausedStatus{shown_until(in.paused_until)};
  return ReadyStatus{in.record_mode};
}

Value status_json(const Status& status) {
  struct Writer {
    Value operator()(const SignedOutStatus&) const { return Value{{"kind", "signed_out"}}; }
    Value operator()(const ReadyStatus& s) const {
      return Value{{"kind", "ready"}, {"recordMode", api::types::wire(s.record_mode)}};
    }
    Value operator()(const AutoPausedStatus& s) const {
      return Value{{"kind", "auto_paused"}, {"until", time_or_null(s.until)}};
    }
    Value operator()(const RecordingStatus& s) const {
      Value v = Value::object();
      v["kind"] = "recording";
      v["elapsedSec"] = s.elapsed_sec;
      v["app"] = api::types::wire(s.app);
      v["appLabel"] = s.app_label;
      v["title"] = or_null(s.title);
      v["muted"] = or_null(s.muted);
      v["paused"] = s.paused;
      v["private"] = s.is_private;
      v["badgeVisible"] = s.badge_visible;
      return v;
    }
    Value operator()(const SendingStatus& s) const {
      return Value{{"kind", "sending"}, {"title", s.title}, {"sent", s.sent}, {"total", s.total}};
    }
    Value operator()(const NotesReadyStatus& s) const {
      Value v = Value::object();
      v["kind"] = "notes_ready";
      v["meetingId"] = s.meeting_id;
      v["title"] = s.title;
      v["durationMin"] = s.duration_min;
      v["url"] = s.url;
      v["review"] = s.review;
      if (s.sent_to) {
        Value lines = Value::array();
        for (const auto& l : *s.sent_to) lines.push_back(Value{{"type", api::types::wire(l.type)}, {"name", l.name}});
        v["sentTo"] = std::move(lines);
      } else {
        v["sentTo"] = nullptr;
      }
      return v;
    }
  };
  return std::visit(Writer{}, status);
}

}  // namespace

std::string_view attention_text(Attention a) {
  switch (a) {
    case Attention::CallAudioDenied: return "call_audio_denied";
    case Attention::MicDenied: return "mic_denied";
    case Attention::FirstRunPending: return "first_run_pending";
    case Attention::AccessibilityMissing: return "accessibility_missing";
    case Attention::MuteNeedsAccessibility: return "mute_needs_accessibility";
    case Attention::MuteUnreadable: return "mute_unreadable";
    case Attention::SignedOutRemote: return "signed_out_remote";
    case Attention::HeldForOtherAccount: return "held_for_other_account";
    case Attention::AppOutdated: return "app_outdated";
    case Attention::QueueNearCap: return "queue_near_cap";
    case Attention::QueueFull: return "queue_full";
    case Attention::WorkspaceInactive: return "workspace_inactive";
    case Attention::WindowsTooOld: return "windows_too_old";
    case Attention::ChannelGaveUp: return "channel_gave_up";
    case Attention::MicFallback: return "mic_fallback";
    case Attention::LowDisk: return "low_disk";
    case Attention::RecordingFailed: return "recording_failed";
    case Attention::RecorderDown: return "recorder_down";
  }
  return "recorder_down";
}

std::string_view update_kind_text(UpdateKind k) {
  switch (k) {
    case UpdateKind::UpToDate: return "up_to_date";
    case UpdateKind::Checking: return "checking";
    case UpdateKind::CheckFailed: return "check_failed";
    case UpdateKind::UpdatesOff: return "updates_off";
    case UpdateKind::Downloading: return "downloading";
    case UpdateKind::ReadyAfterCall: return "ready_after_call";
    case UpdateKind::Installing: return "installing";
    case UpdateKind::Failed: return "failed";
  }
  return "failed";
}

std::string_view row_status_text(RowStatus s) {
  switch (s) {
    case RowStatus::Recording: return "recording";
    case RowStatus::Uploading: return "uploading";
    case RowStatus::UploadingLocal: return "uploading_local";
    case RowStatus::Processing: return "processing";
    case RowStatus::Ready: return "ready";
    case RowStatus::NeedsReview: return "needs_review";
    case RowStatus::Failed: return "failed";
  }
  return "failed";
}

AppSnapshot build_snapshot(const SnapshotInputs& in) {
  AppSnapshot s;
  s.platform = in.platform;
  s.locale = in.locale;
  s.app_version = in.app_version;
  s.private_allowed = in.private_allowed;
  s.consent_line = in.consent_line;
  if (in.account) s.account = AccountView{in.account->name, in.account->email, in.account->workspace_name};
  s.status = status_of(in);
  s.attention = in.attention;
  s.attention_detail = in.attention_detail;
  if (in.paused_until) s.auto_paused = AutoPaused{shown_until(in.paused_until)};
  if (in.detected_call && !in.recording) s.call_detected = CallDetectedView{in.detected_call->app, in.detected_call->app_label};
  if (in.pending_ask) s.ask = AskView{in.pending_ask->app, in.pending_ask->app_label, in.pending_ask->title};

  for (const auto& [id, title] : in.unsent) {
    if (s.recent.size() == kMaxRecentRows) break;
    s.recent.push_back({id, title, RowStatus::UploadingLocal, std::nullopt, std::nullopt});
  }
  for (const auto& item : in.recent) {
    if (s.recent.size() == kMaxRecentRows) break;
    std::optional<std::uint32_t> ahead;
    if (item.status == api::types::MeetingStatus::Processing && item.queue && !item.queue->running)
      ahead = item.queue->ahead;
    s.recent.push_back({item.id, item.title, row_status(item.status), item.url, ahead});
  }

  const auto& q = in.queue_stats;
  s.queue = QueueView{q.queued_pieces, q.queued_bytes, q.active_meetings, q.retryable_held};
  s.update = UpdateState{in.update_kind, in.update_version};
  return s;
}

Value to_json(const AppSnapshot& s) {
  Value v = Value::object();
  v["platform"] = api::types::wire(s.platform);
  v["locale"] = s.locale.code();
  v["appVersion"] = s.app_version;
  v["privateAllowed"] = s.private_allowed;
  v["consentLine"] = or_null(s.consent_line);
  v["account"] = s.account ? Value{{"name", s.account->name},
                                   {"email", s.account->email},
                                   {"workspaceName", s.account->workspace_name}}
                           : Value(nullptr);
  v["status"] = status_json(s.status);
  Value attention = Value::array();
  for (auto a : s.attention) attention.push_back(attention_text(a));
  v["attention"] = std::move(attention);
  Value gave_up = Value::array();
  for (auto t : s.attention_detail.gave_up) gave_up.push_back(pieces::track_str(t));
  v["attentionDetail"] = Value{{"otherAccount", or_null(s.attention_detail.other_account)}, {"gaveUp", std::move(gave_up)}};
  v["autoPaused"] = s.auto_paused ? Value{{"until", time_or_null(s.auto_paused->until)}} : Value(nullptr);
  v["callDetected"] = s.call_detected
                          ? Value{{"app", api::types::wire(s.call_detected->app)}, {"appLabel", s.call_detected->app_label}}
                          : Value(nullptr);
  v["ask"] = s.ask ? Value{{"app", api::types::wire(s.ask->app)},
                           {"appLabel", s.ask->app_label},
                           {"title", or_null(s.ask->title)}}
                   : Value(nullptr);
  Value rows = Value::array();
  for (const auto& r : s.recent) {
    Value row{{"id", r.id}, {"title", r.title}, {"status", row_status_text(r.status)}, {"url", or_null(r.url)}};
    if (r.waiting_ahead) row["waitingAhead"] = *r.waiting_ahead;
    rows.push_back(std::move(row));
  }
  v["recent"] = std::move(rows);
  v["queue"] = Value{{"pieces", s.queue.pieces},
                     {"bytes", s.queue.bytes},
                     {"meetings", s.queue.meetings},
                     {"retryableHeld", s.queue.retryable_held}};
  v["update"] = Value{{"state", update_kind_text(s.update.state)}, {"version", or_null(s.update.version)}};
  return v;
}

std::expected<std::string, SnapshotError> AppSnapshot::response_body() const {
  try {
    return base::json::dump(to_json(*this));
  } catch (const std::exception& e) {
    return std::unexpected(SnapshotError{e.what()});
  }
}

}  // namespace movrel_desktop_lib::tray::snapshot
