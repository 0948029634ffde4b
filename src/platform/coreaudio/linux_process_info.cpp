#include "platform/coreaudio/linux_process_info.hpp"

#include <unistd.h>

#include <charconv>
#include <string>

#include "base/fs.hpp"

namespace movrel_desktop_lib::platform::coreaudio {

std::int32_t LinuxProcessInfo::own_pid() { return static_cast<std::int32_t>(::getpid()); }

int LinuxProcessInfo::bsd_info(std::int32_t pid, std::int32_t& parent_pid) {
  if (pid <= 0) return 0;
  const auto read = base::fs::read_all("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return 0;
  const std::string& stat = *read;
  // "pid (comm) state ppid …": the name may hold spaces and parentheses, so read after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  const char* p = stat.data() + close + 4;  // past ") S "
  std::int32_t ppid = 0;
  const auto [end, ec] = std::from_chars(p, stat.data() + stat.size(), ppid);
  if (ec != std::errc{} || end == p) return 0;
  parent_pid = ppid;
  return kBsdInfoSize;
}

int LinuxProcessInfo::pid_path(std::int32_t pid, std::span<char> buffer) {
  if (pid <= 0 || buffer.empty()) return 0;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  return n > 0 ? static_cast<int>(n) : 0;
}

}  // namespace movrel_desktop_lib::platform::coreaudio
