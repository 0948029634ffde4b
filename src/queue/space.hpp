#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace movrel_desktop_lib::queue::space {

// Bytes available to unprivileged users on the volume of `path` (saturating); none when the system
// cannot tell (missing path, a path with a zero byte).
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

}  // namespace movrel_desktop_lib::queue::space
