#include "api/types/seg.hpp"

namespace movrel_desktop_lib::api::types {

using base::json::Value;

base::json::Value Seg::to_json() const {
  Value v = Value::object();
  v["start"] = start;
  v["end"] = end;
  v["text"] = text;
  v["language"] = language ? enum_to_json(*language) : Value(nullptr);
  v["avgLogprob"] = avg_logprob ? Value(*avg_logprob) : Value(nullptr);
  v["recovered"] = recovered;
  return v;
}

Seg Seg::from_json(const base::json::Value& v) {
  const base::json::Object o(v, "struct Seg");
  Seg out;
  out.start = o.req<double>("start");
  out.end = o.req<double>("end");
  out.text = o.req<std::string>("text");
  if (const Value* lang = o.find("language"); lang != nullptr && !lang->is_null()) {
    out.language = enum_from_json<Language>(*lang);
  }
  out.avg_logprob = o.opt<double>("avgLogprob");
  out.recovered = o.req<bool>("recovered");
  return out;
}

}  // namespace movrel_desktop_lib::api::types
