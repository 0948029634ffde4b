#include "api/types/link.hpp"

namespace movrel_desktop_lib::api::types {

PieceLink PieceLink::from_json(const Value& v) {
  const Object o(v, "struct PieceLink");
  PieceLink out;
  out.url = o.req<std::string>("url");
  const Value* method = o.find("method");
  if (method == nullptr) Object::missing("method");
  out.method = tag_from_json<PutMethod>(*method);
  const Value* headers = o.find("headers");
  if (headers == nullptr) Object::missing("headers");
  if (!headers->is_object()) base::json::wrong_type(*headers, "a map");
  for (const auto& [name, value] : headers->items()) out.headers[name] = base::json::get<std::string>(value);
  out.key = o.req<std::string>("key");
  out.expires_at = req_time(o, "expiresAt");
  out.server_time = req_time(o, "serverTime");
  return out;
}

Value PieceLink::to_json() const {
  Value v = Value::object();
  v["url"] = url;
  v["method"] = tag_to_json(method);
  Value h = Value::object();
  for (const auto& [name, value] : headers) h[name] = value;  // std::map: ascending byte order
  v["headers"] = std::move(h);
  v["key"] = key;
  v["expiresAt"] = time_to_json(expires_at);
  v["serverTime"] = time_to_json(server_time);
  return v;
}

}  // namespace movrel_desktop_lib::api::types
