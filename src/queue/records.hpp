#pragma once
// The service records the queue stores: the create request of a meeting and its finish record.
// The queue keeps them as compact JSON text; every conversion between the records and that text
// lives here.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/types/meeting.hpp"
#include "queue/error.hpp"

namespace movrel_desktop_lib::queue {

using CreateMeetingRequest = api::types::CreateMeetingRequest;
using FinishRequest = api::types::FinishRequest;

namespace records {

// Compact JSON text; a record that cannot be written (e.g. text that is not UTF-8) gives `Record`.
std::expected<std::string, QueueError> create_json(const CreateMeetingRequest& request);
std::expected<std::string, QueueError> finish_json(const FinishRequest& finish);

const std::string& client_meeting_id(const CreateMeetingRequest& request);
const std::optional<std::string>& window_title(const CreateMeetingRequest& request);

// The stored create request read back; none when the text is not a whole, valid record.
std::optional<CreateMeetingRequest> create_from_json(std::string_view text);

}  // namespace records
}  // namespace movrel_desktop_lib::queue
