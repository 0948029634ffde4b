#pragma once
// What the device transcriber asks about a recorded meeting; the upload queue answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::transcribe {

class MeetingLookup {
 public:
  virtual ~MeetingLookup() = default;
  // The service's meeting id, once the meeting was created there.
  virtual std::optional<std::string> server_id(std::string_view local_id) const = 0;
  // Whether the service accepted the meeting's finish.
  virtual bool finish_sent(std::string_view local_id) const = 0;
  // Local ids of the meetings still being recorded, in the order they were entered.
  virtual std::vector<std::string> recording() const = 0;
  // Whether the queue still holds the meeting; none when its journal could not be read, which
  // says nothing either way (a job is never dropped for it).
  virtual std::optional<bool> known(std::string_view local_id) const = 0;
};

}  // namespace movrel_desktop_lib::transcribe
