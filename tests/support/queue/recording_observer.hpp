#pragma once
// A queue observer that writes down every report, and a scriptable meeting look-up.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "queue/types.hpp"
#include "transcribe/meeting_lookup.hpp"

namespace movrel_desktop_lib::testing {

class RecordingObserver final : public queue::QueueObserver {
 public:
  // "meeting_added <id>", "piece_added <id> <track> <n>", "finishing <id>", "discarded <id>", "dropped <id>".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Runs inside every report, e.g. to call back into the queue.
  std::function<void()> during_call;

  void meeting_added(const queue::LocalMeeting& m) override { note("meeting_added " + m.local_id); }
  void piece_added(const std::string& id, const pieces::ClosedPiece& p) override {
    note("piece_added " + id + " " + std::string(pieces::track_str(p.track)) + " " + std::to_string(p.n));
  }
  void finishing(const std::string& id, queue::FinishRequest&) override { note("finishing " + id); }
  void discarded(const std::string& id) override { note("discarded " + id); }
  void dropped(const std::string& id) override { note("dropped " + id); }

 private:
  void note(std::string call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(call));
    }
    if (during_call) during_call();
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Answers from plain tables, for the transcriber's tests.
class FakeMeetingLookup final : public transcribe::MeetingLookup {
 public:
  std::map<std::string, std::string, std::less<>> server_ids;
  std::set<std::string, std::less<>> finished;
  std::vector<std::string> recording_ids;
  std::set<std::string, std::less<>> known_ids;
  std::set<std::string, std::less<>> unreadable;  // the queue's journal cannot be read for these

  std::optional<std::string> server_id(std::string_view id) const override {
    auto it = server_ids.find(id);
    return it == server_ids.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool finish_sent(std::string_view id) const override { return finished.contains(id); }
  std::vector<std::string> recording() const override { return recording_ids; }
  std::optional<bool> known(std::string_view id) const override {
    if (unreadable.contains(id)) return std::nullopt;
    return known_ids.contains(id);
  }
};

}  // namespace movrel_desktop_lib::testing
