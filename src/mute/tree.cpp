#include "mute/tree.hpp"

#include <deque>
#include <utility>

#include "base/log.hpp"
#include "mute/labels.hpp"

namespace movrel_desktop_lib::mute {

namespace {
constexpr std::string_view kTarget = "movrel_desktop_lib::mute";
constexpr std::uint64_t kSearchEveryMs = 3000;
constexpr std::uint32_t kMaxDepth = 80;
constexpr std::size_t kMaxElements = 40'000;
constexpr std::uint32_t kWarnEvery = 20;
}  // namespace

std::optional<MuteState> TreeMute::read_once(Element control) {
  auto label = tree_->label(control);
  if (!label) return std::nullopt;
  return labels::mute_state_of(*label);
}

// A label can be read between two renderings of the control; one retry rides that out.
std::optional<MuteState> TreeMute::read_twice(Element control) {
  if (auto s = read_once(control)) return s;
  return read_once(control);
}

MuteState TreeMute::poll() {
  if (!tree_->trusted()) return MuteState::Unknown;
  if (control_) {
    if (auto s = read_twice(*control_)) return *s;
    control_.reset();
  }
  const std::uint64_t now = now_();
  if (last_search_ && (now > *last_search_ ? now - *last_search_ : 0) < kSearchEveryMs) return MuteState::Unknown;
  last_search_ = now;
  control_ = search();
  if (!control_) {
    ++failures_;
    if (failures_ == 1 || failures_ % kWarnEvery == 0)
      base::log::warn(kTarget, "Mute control not found, search {}", failures_);
    return MuteState::Unknown;
  }
  return read_twice(*control_).value_or(MuteState::Unknown);
}

std::optional<MuteState> TreeMute::probe() {
  last_search_.reset();
  return poll();
}

std::optional<TreeMute::Element> TreeMute::search() {
  std::deque<std::pair<Element, std::uint32_t>> queue;
  for (Element w : tree_->windows()) queue.emplace_back(w, 0);
  std::optional<Element> candidate;
  std::size_t taken = 0;
  while (!queue.empty() && taken < kMaxElements) {
    auto [element, depth] = queue.front();
    queue.pop_front();
    ++taken;
    auto label = tree_->label(element);
    if (label && labels::mute_state_of(*label) && tree_->is_control(element)) {
      if (labels::has_shortcut_hint(*label)) {
        base::log::info(kTarget, "Mute control found after {} nodes", taken);
        return element;
      }
      if (!candidate) candidate = element;
    }
    if (depth < kMaxDepth) {
      for (Element child : tree_->children(element)) queue.emplace_back(child, depth + 1);
    }
  }
  if (candidate) base::log::info(kTarget, "Mute control found without a shortcut hint after {} nodes", taken);
  return candidate;
}

}  // namespace movrel_desktop_lib::mute
