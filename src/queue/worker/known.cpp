#include "queue/worker/known.hpp"

#include "queue/worker/uploader.hpp"

namespace movrel_desktop_lib::queue::worker {

void KnownSteps::start(std::optional<std::string> account, std::optional<std::int64_t> outside) {
  account_ = outside ? std::move(account) : std::nullopt;
  outside_ = account_ ? outside : std::nullopt;
  covered_.reset();
  whole_ = false;
  entries_.clear();
  places_.clear();
  dues_.clear();
  unknown_.clear();
}

void KnownSteps::add(const Place& at, const std::string& id) {
  forget(id);
  entries_.insert_or_assign(at, Entry{id, State::Unknown, 0});
  places_.insert_or_assign(id, at);
  unknown_.insert(id);
}

void KnownSteps::forget(const std::string& id) {
  const auto place = places_.find(id);
  if (place == places_.end()) return;
  const auto it = entries_.find(place->second);
  if (it != entries_.end()) erase(it);
}

KnownSteps::Entries::iterator KnownSteps::erase(Entries::iterator it) {
  leave(it->second);
  places_.erase(it->second.id);
  return entries_.erase(it);
}

void KnownSteps::set(Entries::iterator it, State state, std::int64_t due) {
  Entry& e = it->second;
  leave(e);
  e.state = state;
  e.due = state == State::Waiting ? due : 0;
  if (state == State::Waiting) dues_.insert(due);
  if (state == State::Unknown) unknown_.insert(e.id);
}

void KnownSteps::set(const std::string& id, State state, std::int64_t due) {
  const auto place = places_.find(id);
  if (place == places_.end()) return;
  const auto it = entries_.find(place->second);
  if (it != entries_.end()) set(it, state, due);
}

void KnownSteps::leave(const Entry& e) {
  if (e.state == State::Waiting) dues_.erase(dues_.find(e.due));
  if (e.state == State::Unknown) unknown_.erase(e.id);
}

bool KnownSteps::none_due(std::int64_t now) const {
  if (!whole_ || !unknown_.empty()) return false;
  // The times that are not due form one span (past now, not so far ahead that the clock must have
  // gone back), so the first and the last of them decide for all.
  return dues_.empty() || (!is_due(*dues_.begin(), now) && !is_due(*dues_.rbegin(), now));
}

}  // namespace movrel_desktop_lib::queue::worker
