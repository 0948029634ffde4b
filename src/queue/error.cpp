#include "queue/error.hpp"

namespace movrel_desktop_lib::queue {

std::string QueueError::message() const {
  switch (kind) {
    case Kind::Journal: return fmt::format("queue journal: {}", detail);
    case Kind::Files: return fmt::format("queue files: {}", detail);
    case Kind::Record: return fmt::format("queue record: {}", detail);
    case Kind::NoMeeting: return fmt::format("no meeting {} in the queue", detail);
    case Kind::Closed: return fmt::format("meeting {} is closed", detail);
    case Kind::Invalid: return detail;
  }
  return detail;
}

std::string QueueError::system_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

}  // namespace movrel_desktop_lib::queue
