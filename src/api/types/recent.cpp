#include "api/types/recent.hpp"

namespace movrel_desktop_lib::api::types {

RecentQueue RecentQueue::from_json(const Value& v) {
  const Object o(v, "struct RecentQueue");
  RecentQueue out;
  out.ahead = o.req<std::uint32_t>("ahead");
  out.running = o.req<bool>("running");
  out.eta_sec = o.opt<std::uint32_t>("etaSec");
  return out;
}

Value RecentQueue::to_json() const {
  Value v = Value::object();
  v["ahead"] = ahead;
  v["running"] = running;
  v["etaSec"] = opt_to_json(eta_sec);
  return v;
}

SentTo SentTo::from_json(const Value& v) {
  const Object o(v, "struct SentTo");
  SentTo out;
  out.type = req_enum<DestinationType>(o, "type");
  out.name = o.req<std::string>("name");
  out.status = req_enum<DeliveryStatus>(o, "status");
  return out;
}

Value SentTo::to_json() const {
  Value v = Value::object();
  v["type"] = enum_to_json(type);
  v["name"] = name;
  v["status"] = enum_to_json(status);
  return v;
}

RecentItem RecentItem::from_json(const Value& v) {
  const Object o(v, "struct RecentItem");
  RecentItem out;
  out.id = o.req<std::string>("id");
  out.title = o.req<std::string>("title");
  out.started_at = req_time(o, "startedAt");
  out.duration_min = o.opt<std::uint32_t>("durationMin");
  out.status = req_enum<MeetingStatus>(o, "status");
  out.step = opt_enum<ProcessingStep>(o, "step");
  out.queue = o.opt<RecentQueue>("queue");
  out.url = o.req<std::string>("url");
  out.sent_to = o.req<std::vector<SentTo>>("sentTo");
  return out;
}

Value RecentItem::to_json() const {
  Value v = Value::object();
  v["id"] = id;
  v["title"] = title;
  v["startedAt"] = time_to_json(started_at);
  v["durationMin"] = opt_to_json(duration_min);
  v["status"] = enum_to_json(status);
  v["step"] = opt_enum_to_json(step);
  v["queue"] = queue ? queue->to_json() : Value(nullptr);
  v["url"] = url;
  v["sentTo"] = list_to_json(sent_to);
  return v;
}

RecentResponse RecentResponse::from_json(const Value& v) {
  const Object o(v, "struct RecentResponse");
  RecentResponse out;
  out.items = o.req<std::vector<RecentItem>>("items");
  out.server_time = req_time(o, "serverTime");
  return out;
}

Value RecentResponse::to_json() const {
  Value v = Value::object();
  v["items"] = list_to_json(items);
  v["serverTime"] = time_to_json(server_time);
  return v;
}

}  // namespace movrel_desktop_lib::api::types
