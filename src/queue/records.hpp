#pragma once
// The service records the queue stores: the create request of a meeting and its finish record.
// The queue keeps them as compact JSON text. Every conversion between the records and that text
// lives here, so this file is the one place that changes when the records' types change.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "queue/error.hpp"

namespace movrel_desktop_lib::queue {

// The records in their JSON form, with the device API's field names ("clientMeetingId",
// "windowTitle", …). They become the API's typed records once those are available.
using CreateMeetingRequest = base::json::Value;
using FinishRequest = base::json::Value;

namespace records {

// Compact JSON text; a record that cannot be written (e.g. text that is not UTF-8) gives `Record`.
std::expected<std::string, QueueError> create_json(const CreateMeetingRequest& request);
std::expected<std::string, QueueError> finish_json(const FinishRequest& finish);

// "clientMeetingId"; empty when the record has none.
std::string client_meeting_id(const CreateMeetingRequest& request);
// "windowTitle", when it is text.
std::optional<std::string> window_title(const CreateMeetingRequest& request);

// The stored create request read back; none when the text does not parse.
std::optional<CreateMeetingRequest> create_from_json(std::string_view text);

}  // namespace records
}  // namespace movrel_desktop_lib::queue
