#pragma once
// What the upload worker knows, between passes, of its account's waiting meetings: each one's
// place in the pass order (oldest first) and the due time of its next step, or that it has nothing
// to do until one of its rows changes. After a change a pass reads again only the meetings whose
// rows changed, and the others only once their step comes due.
//
// It holds for one account at one version of other connections' changes (start anew when either
// moves) and covers the pass order from its start up to a place: all of it once a pass got through.
// Owned by the pass holding the permit.
//
//   if (!known.fits(account, outside)) known.start(account, outside);
//   known.add(place, id);                                 // changed: to be read again
//   known.set(id, KnownSteps::State::Waiting, due);
//   if (known.none_due(now)) return idle_until(known.earliest());
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "queue/db/journal.hpp"

namespace movrel_desktop_lib::queue::worker {

class KnownSteps {
 public:
  using Place = db::IdCursor;
  enum class State : std::uint8_t {
    Unknown,  // read it again before relying on it
    Waiting,  // its next step is due at `due`
    Quiet,    // nothing to do until one of its rows changes
  };
  struct Entry {
    std::string id;
    State state = State::Unknown;
    std::int64_t due = 0;  // Waiting
  };
  using Entries = std::map<Place, Entry>;

  bool fits(const std::string& account, std::int64_t outside) const {
    return account_ == account && outside_ == outside;
  }
  // Knows nothing and covers nothing, for `account` at that outside version; without either it
  // fits nothing.
  void start(std::optional<std::string> account, std::optional<std::int64_t> outside);
  // Fits nothing any more: the next pass starts over.
  void drop() { start(std::nullopt, std::nullopt); }

  // The last change number of the journal's notes read (they outlive start and drop).
  std::int64_t seen() const { return seen_; }
  void saw(std::int64_t last) { seen_ = last; }

  // Whether a meeting at `at` lies in the covered part of the order.
  bool covers(const Place& at) const { return whole_ || (covered_ && at <= *covered_); }
  bool whole() const { return whole_; }
  const std::optional<Place>& covered() const { return covered_; }
  void cover_to(const Place& at) { covered_ = at; }
  void cover_all() { whole_ = true; }

  // A meeting in the covered part, as Unknown (replacing what was known of it).
  void add(const Place& at, const std::string& id);
  void forget(const std::string& id);
  // Sets the state of a known meeting.
  void set(Entries::iterator it, State state, std::int64_t due);
  void set(const std::string& id, State state, std::int64_t due);
  Entries::iterator erase(Entries::iterator it);

  std::vector<std::string> unknown() const { return {unknown_.begin(), unknown_.end()}; }
  // True when the whole order is covered, nothing is Unknown and no Waiting step is due at `now`.
  bool none_due(std::int64_t now) const;
  // The earliest due time of the Waiting meetings.
  std::optional<std::int64_t> earliest() const {
    if (dues_.empty()) return std::nullopt;
    return *dues_.begin();
  }
  Entries& entries() { return entries_; }

 private:
  void leave(const Entry& e);  // takes the entry's state out of the indexes

  std::optional<std::string> account_;
  std::optional<std::int64_t> outside_;
  std::int64_t seen_ = 0;
  std::optional<Place> covered_;
  bool whole_ = false;
  Entries entries_;
  std::unordered_map<std::string, Place> places_;
  std::multiset<std::int64_t> dues_;  // of the Waiting entries
  std::set<std::string> unknown_;
};

}  // namespace movrel_desktop_lib::queue::worker
