// Closed pieces from the pump threads to the queue and back to the controller, and the tick.
#include <algorithm>

#include "base/log.hpp"
#include "session/controller/controller.hpp"

namespace movrel_desktop_lib::session::controller {

namespace log = base::log;

void Shared::accept(const pieces::writer::Closed& closed) {
  for (const auto& piece : closed) {
    if (auto r = queue->add_piece(local_id, piece); !r) {
      log::error(kTarget, "a closed piece could not be queued: {}", r.error().message());
      std::lock_guard lock(refused_mu);
      refused.push_back(r.error().message());
    }
    std::lock_guard lock(tx_mu);
    (void)tx.send({local_id, meta::PieceFact{piece.track, piece.n, piece.start_offset_ms, piece.duration_ms}});
  }
}

void Shared::fail_str(std::string text) {
  std::lock_guard lock(failure_mu);
  if (failure || reported.load()) return;
  log::error(kTarget, "the piece writer failed: {}", text);
  failure = std::move(text);
}

capture::ChunkSink sink(std::shared_ptr<Shared> shared) {
  return [shared = std::move(shared)](pieces::PcmChunk chunk) {
    std::optional<std::expected<pieces::writer::Closed, pieces::WriterError>> result;
    {
      std::lock_guard lock(shared->writer_mu);
      if (!shared->writer) return;
      result = shared->writer->push(chunk);
      if (auto skipped = shared->writer->take_skipped(); !skipped.empty()) {
        std::lock_guard gaps(shared->gaps_mu);
        shared->gaps.insert(shared->gaps.end(), skipped.begin(), skipped.end());
      }
    }
    if (*result) {
      if (!(*result)->empty()) shared->accept(**result);
    } else {
      shared->fail_str(result->error().message());
    }
  };
}

void Controller::drain_pieces() {
  while (auto msg = piece_.second.try_recv()) session_.note_piece(msg->first, msg->second);
  if (!shared_) return;
  collect_unqueued(*shared_);
  collect_gaps(*shared_);
}

void Controller::collect_unqueued(Shared& shared) {
  std::vector<std::string> refused;
  {
    std::lock_guard lock(shared.refused_mu);
    refused = std::exchange(shared.refused, {});
  }
  unqueued_.insert(unqueued_.end(), std::make_move_iterator(refused.begin()), std::make_move_iterator(refused.end()));
}

void Controller::collect_gaps(Shared& shared) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  {
    std::lock_guard lock(shared.gaps_mu);
    gaps = std::exchange(shared.gaps, {});
  }
  for (const auto& [from, to] : gaps) session_.note_gap(shared.local_id, from, to);
}

bool Controller::notice_failure(Shared& shared) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(shared.failure_mu);
    failure = std::exchange(shared.failure, std::nullopt);
    if (failure) shared.reported = true;
  }
  if (!failure) return false;
  add_notice({Notice::Kind::WriterFailed, std::move(*failure)});
  return true;
}

void Controller::disk_rule(std::optional<std::uint64_t> free) {
  if (!free) {
    if (!disk_low_) return;
    disk_low_ = false;
    handle(SessionEvent::DiskOk{});
    return;
  }
  const bool low = *free < kDiskLowBytes;
  if (low == disk_low_) return;
  disk_low_ = low;
  if (low) {
    add_notice({Notice::Kind::DiskLow, {}});
    handle(SessionEvent::DiskLow{});
  } else {
    handle(SessionEvent::DiskOk{});
  }
}

void Controller::tick() {
  drain_pieces();
  const std::uint64_t now = clock_->mono_ms();
  if (shared_ && notice_failure(*shared_)) handle(SessionEvent::Stop{});

  if (capturing_ && monitor_ && shared_ && machine::since_ms(now, monitor_->last_poll) >= kMutePollMs) {
    monitor_->last_poll = now;
    if (auto* rec = session_.held()) {
      const std::uint64_t elapsed = machine::since_ms(now, rec->facts.origin_mono_ms);
      if (auto answer = monitor_->provider->poll_dated(elapsed);
          answer) {
        monitor_->last = answer->state;
        if (monitor_->mute.observe(answer->state, answer->at)) hand_spans(*monitor_);
        // After the spans: the microphone held back for this answer is written with them.
        if (!std::exchange(monitor_->answered, true)) shared_->with_writer([](auto& w) { w.mute_known(); });
      }
    }
    if (auto* recording = std::get_if<machine::Recording>(&session_.phase)) {
      // The monitor keeps its settled state to itself: an open gate span means muted now.
      const auto spans = monitor_->mute.gate_spans();
      if (!spans.empty() && !spans.back().end) {
        recording->rec.muted = true;
      } else if (monitor_->last == mute::MuteState::Unmuted) {
        recording->rec.muted = false;
      } else {
        recording->rec.muted = std::nullopt;
      }
    }
  }

  if (capturing_) {
    if (!mic_gave_up_noted_ && mic_->health().gave_up) {
      mic_gave_up_noted_ = true;
      add_notice({Notice::Kind::MicGaveUp, {}});
    }
    const auto* rec = session_.held();
    if (rec && rec->facts.has_track(pieces::Track::Call) && !call_gave_up_noted_ && call_->health().gave_up) {
      call_gave_up_noted_ = true;
      add_notice({Notice::Kind::CallAudioMissing, {}});
    }
  }

  if (!stats_at_ || machine::since_ms(now, *stats_at_) >= kStatsEveryMs) {
    stats_at_ = now;
    if (const bool full = queue_->stats().full; full != queue_full_seen_) {
      queue_full_seen_ = full;
      handle(SessionEvent::QueueFull{full});
    }
    disk_rule(free_disk_ ? free_disk_() : std::nullopt);
    // Room on the disk again: what it refused goes in now.
    if (!disk_low_ && (!owed_.empty() || !discards_owed_.empty())) requeue();
  }
  handle(SessionEvent::Tick{});
}

}  // namespace movrel_desktop_lib::session::controller
