#include "queue/records.hpp"

namespace movrel_desktop_lib::queue::records {

namespace {

template <class R>
std::expected<std::string, QueueError> compact(const R& record) {
  try {
    return api::types::write(record);
  } catch (const std::exception& e) {
    return std::unexpected(QueueError::record(e.what()));
  }
}

}  // namespace

std::expected<std::string, QueueError> create_json(const CreateMeetingRequest& request) { return compact(request); }

std::expected<std::string, QueueError> finish_json(const FinishRequest& finish) { return compact(finish); }

const std::string& client_meeting_id(const CreateMeetingRequest& request) { return request.client_meeting_id; }

const std::optional<std::string>& window_title(const CreateMeetingRequest& request) { return request.window_title; }

std::optional<CreateMeetingRequest> create_from_json(std::string_view text) {
  auto read = api::types::read<CreateMeetingRequest>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace movrel_desktop_lib::queue::records
