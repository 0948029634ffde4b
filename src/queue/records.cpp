#include "queue/records.hpp"

namespace movrel_desktop_lib::queue::records {

namespace {

std::expected<std::string, QueueError> compact(const base::json::Value& value) {
  try {
    return base::json::dump(value);
  } catch (const std::exception& e) {
    return std::unexpected(QueueError::record(e.what()));
  }
}

}  // namespace

std::expected<std::string, QueueError> create_json(const CreateMeetingRequest& request) { return compact(request); }

std::expected<std::string, QueueError> finish_json(const FinishRequest& finish) { return compact(finish); }

std::string client_meeting_id(const CreateMeetingRequest& request) {
  if (!request.is_object()) return {};
  auto it = request.find("clientMeetingId");
  if (it == request.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::optional<std::string> window_title(const CreateMeetingRequest& request) {
  if (!request.is_object()) return std::nullopt;
  auto it = request.find("windowTitle");
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<CreateMeetingRequest> create_from_json(std::string_view text) {
  auto value = base::json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

}  // namespace movrel_desktop_lib::queue::records
