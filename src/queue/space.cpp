#include "queue/space.hpp"

#include <sys/statvfs.h>

#include <limits>

namespace movrel_desktop_lib::queue::space {

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const auto blocks = static_cast<std::uint64_t>(st.f_bavail);
  const auto frag = static_cast<std::uint64_t>(st.f_frsize);
  if (frag != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / frag) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * frag;
}

}  // namespace movrel_desktop_lib::queue::space
