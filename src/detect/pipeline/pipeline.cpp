#include "detect/pipeline.hpp"

#include <algorithm>

namespace movrel_desktop_lib::detect::pipeline {
namespace {

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void DetectionPipeline::set_extra_apps(std::vector<api::types::ExtraApp> apps) {
  known_ = apps::KnownApps::from_extra_apps(platform_, apps);
  extra_apps_ = std::move(apps);
}

std::uint64_t DetectionPipeline::adjust(std::uint64_t raw) {
  if (last_poll_ms_) {
    const auto gap = minus(raw, *last_poll_ms_);
    if (gap > kLongGapMs) sleep_offset_ms_ += gap - kIntervalMs;
  }
  last_poll_ms_ = raw;
  const auto now = minus(raw, sleep_offset_ms_);
  times_.emplace_back(now, raw);
  if (times_.size() > kTimesKept) times_.pop_front();
  return now;
}

std::uint64_t DetectionPipeline::raw_of(std::uint64_t adjusted) const {
  for (auto it = times_.rbegin(); it != times_.rend(); ++it) {
    if (it->first == adjusted) return it->second;
  }
  return adjusted + sleep_offset_ms_;
}

bool DetectionPipeline::is_on(const rules::DetectedCall& call) const {
  return std::find(on_calls_.begin(), on_calls_.end(), std::pair{call.app_key, call.app}) != on_calls_.end();
}

void DetectionPipeline::ask(const rules::DetectedCall& call, std::uint64_t now) {
  book_.asked(call);
  pending_ask_ = call;
  asked_at_ms_ = now;
}

std::vector<Event> DetectionPipeline::feed(const Observed& sample) {
  if (!sample.complete) return {};
  const auto raw = sample.at_ms;
  const auto now = adjust(raw);
  auto calls = rules::classify_with_memory(sample.processes, platform_, known_, extra_apps_, memory_);
  std::vector<Event> out;
  for (const auto& e : tracker_.observe(calls, now)) on_event(e, now, raw, out);
  current_ = std::move(calls);
  ask_timing(now, raw, out);
  return out;
}

void DetectionPipeline::on_event(const tracker::TrackerEvent& e, std::uint64_t now, std::uint64_t raw,
                                 std::vector<Event>& out) {
  if (const auto* ended = std::get_if<tracker::Ended>(&e)) {
    std::erase_if(on_calls_, [&](const auto& on) { return on.first == ended->key; });
    book_.forget(ended->key);
    if (pending_ask_ && pending_ask_->app_key == ended->key) pending_ask_.reset();
    out.push_back(CallEnded{ended->key, raw_of(ended->at_ms), ended->superseded});
    return;
  }
  const auto& call = std::get<tracker::Started>(e).call;
  on_calls_.emplace_back(call.app_key, call.app);
  if (call.ask) {
    // A call the book holds back stays on; it may be asked later, when no other ask is pending.
    if (!book_.should_ask(call, now)) return;
    ask(call, now);
  }
  out.push_back(CallStarted{call, raw});
}

void DetectionPipeline::ask_timing(std::uint64_t now, std::uint64_t raw, std::vector<Event>& out) {
  if (pending_ask_ && minus(now, asked_at_ms_) >= kAskExpiryMs) {
    book_.expired(*pending_ask_, now);
    pending_ask_.reset();
  }
  if (pending_ask_) return;
  for (const auto& call : current_) {
    if (call.ask && is_on(call) && book_.should_ask(call, now)) {
      ask(call, now);
      out.push_back(CallStarted{call, raw});
      return;
    }
  }
}

std::vector<rules::DetectedCall> DetectionPipeline::calls_on() const {
  std::vector<rules::DetectedCall> out;
  for (const auto& call : current_) {
    if (is_on(call)) out.push_back(call);
  }
  return out;
}

}  // namespace movrel_desktop_lib::detect::pipeline
