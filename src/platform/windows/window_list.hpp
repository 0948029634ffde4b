#pragma once
// The window server's list of windows: each window's layer, owner and number, any of which may be
// missing or unreadable in an entry. A simulated form for tests and demo runs; on Linux the live
// list is empty (success, nothing found), so no browser window ever counts as unread there.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace movrel_desktop_lib::platform::windows {

struct WindowInfo {
  std::optional<std::int64_t> layer;
  std::optional<std::int64_t> owner_pid;
  std::optional<std::int64_t> number;
  bool operator==(const WindowInfo&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // Every window on screen or off; none when the list could not be read.
  virtual std::optional<std::vector<WindowInfo>> all() = 0;
};

class SimWindowList final : public WindowList {
 public:
  void add(WindowInfo window);
  void remove_owner(std::int64_t pid);
  void set_failing(bool failing);
  int reads() const;
  std::optional<std::vector<WindowInfo>> all() override;

 private:
  mutable std::mutex mu_;
  std::vector<WindowInfo> windows_;  // guarded by mu_
  bool failing_ = false;             // guarded by mu_
  int reads_ = 0;                    // guarded by mu_
};

std::shared_ptr<WindowList> live();

}  // namespace movrel_desktop_lib::platform::windows
