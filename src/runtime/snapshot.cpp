#include <algorithm>
#include <set>

#include "locale/locale.hpp"
#include "runtime/attention.hpp"
#include "runtime/runtime.hpp"

namespace movrel_desktop_lib::runtime {

using tray::snapshot::Attention;

QueueRead Runtime::read_queue(const std::optional<auth::session::Account>& account) {
  std::lock_guard lock(queue_read_mu_);
  const std::uint64_t now = clock_->mono_ms();
  if (queue_read_.due(now)) {
    QueueRead read;
    if (queue_) {
      read.stats = queue_->stats();
      read.hold = queue_->global_hold_now();
      if (!read.hold) read.hold = queue_->other_account_hold();
      if (account) read.unsent = queue_->unsent_meetings_for(account->user_id);
    }
    queue_read_.store(std::move(read), now);
  }
  return *queue_read_.value;
}

tray::snapshot::SnapshotInputs Runtime::snapshot_inputs() {
  auto account = sync_account();
  const auto now = clock_->wall();
  const Published pub = published_->copy();
  LiveSettings live;
  {
    std::lock_guard lock(live_mu_);
    live = live_;
  }
  QueueRead read = read_queue(account);

  for (const auto& m : read.unsent) {
    if (m.server_id) recent_->watch(*m.server_id);
  }
  auto recent = recent_->items();
  std::set<std::string> recent_ids;
  for (const auto& item : recent) recent_ids.insert(item.id);
  std::vector<tray::snapshot::PendingRow> pending;
  for (const auto& m : read.unsent) {
    if (pub.view && pub.view->local_id == m.local_id) continue;
    if (m.server_id && recent_ids.contains(*m.server_id)) continue;
    pending.emplace_back(m.local_id, m.title);
  }

  const bool signed_out = (signed_out_remotely_ && signed_out_remotely_()) || (!account && pub.view);

  std::vector<Attention> extra;
  {
    std::lock_guard lock(extra_mu_);
    extra = extra_attention_;
  }
  {
    std::lock_guard lock(resume_mu_);
    if (resume_line_ && std::ranges::find(extra, *resume_line_) == extra.end()) extra.push_back(*resume_line_);
  }
  if (is_outdated()) extra.push_back(Attention::AppOutdated);

  attention::AttentionInputs in{read.hold,           std::move(extra),         read.stats,          pub.view.has_value(),
                                pub.call_audio_denied, pub.mic_gave_up,        pub.call_audio_missing, pub.mic_fell_back,
                                pub.mute_unread,     pub.mute_needs_accessibility, pub.disk_low,     pub.recording_problem,
                                pub.stopped,         signed_out};
  auto [list, detail] = attention::attention_list(in);

  std::optional<detect::rules::DetectedCall> detected;
  {
    std::lock_guard lock(pipeline_mu_);
    auto calls = detection_.pipeline.calls_on();
    if (!calls.empty()) detected = std::move(calls.front());
  }

  const locale::Locale loc = live.locale ? *live.locale : account ? account->locale : locale::system_locale();
  std::optional<std::string> consent;
  if (live.consent) consent = loc == locale::Locale::Ar ? live.consent->ar : live.consent->en;
  std::optional<base::time::SysTime> paused;
  if (live.paused_until && *live.paused_until > std::chrono::floor<std::chrono::microseconds>(now))
    paused = live.paused_until;

  tray::snapshot::SnapshotInputs inputs;
  inputs.hold = read.hold;
  inputs.app_version = app_version_;
  inputs.recent = std::move(recent);
  inputs.unsent = std::move(pending);
  inputs.attention = std::move(list);
  inputs.attention_detail = std::move(detail);
  inputs.account = std::move(account);
  inputs.recording = pub.view;
  inputs.consent_line = std::move(consent);
  inputs.detected_call = std::move(detected);
  inputs.pending_ask = pub.ask;
  inputs.queue_stats = read.stats;
  inputs.notes_ready = recent_->notes_ready();
  inputs.paused_until = paused;
  inputs.platform = platform_;
  inputs.locale = loc;
  inputs.badge_visible = live.badge_visible;
  inputs.private_allowed = live.private_allowed;
  inputs.record_mode = live.in_force().mode;
  {
    std::lock_guard lock(update_mu_);
    inputs.update_kind = update_.state;
    inputs.update_version = update_.version;
  }
  return inputs;
}

tray::snapshot::AppSnapshot Runtime::snapshot() { return tray::snapshot::build_snapshot(snapshot_inputs()); }

}  // namespace movrel_desktop_lib::runtime
