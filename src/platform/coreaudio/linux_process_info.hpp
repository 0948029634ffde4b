#pragma once
// Process information from /proc: parents from /proc/<pid>/stat, paths from /proc/<pid>/exe. Linux
// has no responsible-process notion, so that lookup is reported absent.
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::platform::coreaudio {

class LinuxProcessInfo final : public ProcessInfo {
 public:
  std::int32_t own_pid() override;
  int bsd_info(std::int32_t pid, std::int32_t& parent_pid) override;
  int pid_path(std::int32_t pid, std::span<char> buffer) override;
  bool has_responsible_lookup() override { return false; }
  std::int32_t responsible_pid(std::int32_t) override { return -1; }
};

}  // namespace movrel_desktop_lib::platform::coreaudio
