#pragma once
// The one error of every queue operation, displayed with the texts the rest of the app logs.
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace movrel_desktop_lib::queue {

struct QueueError {
  enum class Kind : std::uint8_t { Journal, Files, Record, NoMeeting, Closed, Invalid };
  Kind kind = Kind::Invalid;
  std::string detail;  // the SQLite, file-system or JSON error text, the local id, or the message

  static QueueError journal(std::string text) { return {Kind::Journal, std::move(text)}; }
  static QueueError files(std::string text) { return {Kind::Files, std::move(text)}; }
  static QueueError files(const std::error_code& ec) { return {Kind::Files, system_text(ec)}; }
  static QueueError record(std::string text) { return {Kind::Record, std::move(text)}; }
  static QueueError no_meeting(std::string local_id) { return {Kind::NoMeeting, std::move(local_id)}; }
  static QueueError closed(std::string local_id) { return {Kind::Closed, std::move(local_id)}; }
  static QueueError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }

  // "queue journal: …", "queue files: …", "queue record: …", "no meeting … in the queue",
  // "meeting … is closed", or the message itself.
  std::string message() const;

  // "No such file or directory (os error 2)": the system's text with its number, so logs say which.
  static std::string system_text(const std::error_code& ec);

  bool operator==(const QueueError&) const = default;
};

}  // namespace movrel_desktop_lib::queue

template <>
struct fmt::formatter<movrel_desktop_lib::queue::QueueError> : fmt::formatter<std::string> {
  auto format(const movrel_desktop_lib::queue::QueueError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
