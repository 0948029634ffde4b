#include "platform/windows/window_list.hpp"

namespace movrel_desktop_lib::platform::windows {

void SimWindowList::add(WindowInfo window) {
  std::lock_guard lock(mu_);
  windows_.push_back(window);
}

void SimWindowList::remove_owner(std::int64_t pid) {
  std::lock_guard lock(mu_);
  std::erase_if(windows_, [&](const WindowInfo& w) { return w.owner_pid == pid; });
}

void SimWindowList::set_failing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

int SimWindowList::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::optional<std::vector<WindowInfo>> SimWindowList::all() {
  std::lock_guard lock(mu_);
  ++reads_;
  if (failing_) return std::nullopt;
  return windows_;
}

namespace {

class NoWindows final : public WindowList {
 public:
  std::optional<std::vector<WindowInfo>> all() override { return std::vector<WindowInfo>{}; }
};

}  // namespace

std::shared_ptr<WindowList> live() { return std::make_shared<NoWindows>(); }

}  // namespace movrel_desktop_lib::platform::windows
