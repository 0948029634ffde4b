// The queue's shared checks and conversions.
#include "queue/types.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::queue {


std::expected<void, QueueError> check_local_id(std::string_view local_id) {
  bool ok = !local_id.empty() && local_id.size() <= 64;
  for (const char c : local_id) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  // The id names a folder: the path rule of the whole app must hold as well.
  ok = ok && base::fs::is_plain_name(local_id);
  if (!ok) {
    return std::unexpected(
        QueueError::invalid(fmt::format("{} is not a usable meeting id", base::text::quoted(local_id))));
  }
  return {};
}

clock::WallTime to_utc(std::int64_t ms) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (ms > kLimit || ms < -kLimit) return clock::WallTime{};
  return clock::WallTime(std::chrono::milliseconds(ms));
}

}  // namespace movrel_desktop_lib::queue
