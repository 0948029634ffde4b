#include "api/types/common.hpp"

namespace movrel_desktop_lib::api::types {

DateTime time_from_json(const Value& v) {
  if (!v.is_string()) base::json::wrong_type(v, "an RFC 3339 date-time string");
  auto parsed = base::time::parse_rfc3339(v.get_ref<const std::string&>());
  if (!parsed) throw base::json::ReadError(parsed.error());
  return *parsed;
}

Value time_to_json(DateTime t) { return Value(base::time::format_rfc3339(t)); }

}  // namespace movrel_desktop_lib::api::types

namespace movrel_desktop_lib::api::types {

DateTime req_time(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (v == nullptr) Object::missing(key);
  return time_from_json(*v);
}

std::optional<DateTime> opt_time(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return time_from_json(*v);
}

}  // namespace movrel_desktop_lib::api::types
