// The queue's shared checks and conversions.
#include "queue/types.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::queue {

std::string quoted(std::string_view text) {
  // Bytes that are not UTF-8 are shown as escapes, so a message never carries broken text.
  const bool utf8 = base::text::is_valid_utf8(text);
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c >= 0x80 && !utf8) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::expected<void, QueueError> check_local_id(std::string_view local_id) {
  bool ok = !local_id.empty() && local_id.size() <= 64;
  for (const char c : local_id) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  // The id names a folder: the path rule of the whole app must hold as well.
  ok = ok && base::fs::is_plain_name(local_id);
  if (!ok) return std::unexpected(QueueError::invalid(fmt::format("{} is not a usable meeting id", quoted(local_id))));
  return {};
}

clock::WallTime to_utc(std::int64_t ms) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (ms > kLimit || ms < -kLimit) return clock::WallTime{};
  return clock::WallTime(std::chrono::milliseconds(ms));
}

}  // namespace movrel_desktop_lib::queue
