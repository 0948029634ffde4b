#include "transcribe/found/records.hpp"

namespace movrel_desktop_lib::transcribe::found {

namespace {

using base::json::Value;

template <class T>
Value or_null(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

template <class E>
Value name_or_null(const std::optional<E>& v) {
  return v ? Value(std::string(classify::name(*v))) : Value(nullptr);
}

}  // namespace

Value Source::to_json() const {
  Value v = Value::object();
  v["app"] = or_null(app);
  v["folder"] = folder;
  return v;
}

Source Source::from_json(const Value& v) {
  const base::json::Object o(v, "struct Source");
  return {o.opt<std::string>("app"), o.req<std::string>("folder")};
}

Value FoundModel::to_json() const {
  Value v = Value::object();
  v["path"] = path.string();
  v["model"] = model;
  v["format"] = std::string(classify::name(format));
  v["variant"] = or_null(variant);
  v["source"] = source.to_json();
  v["bytes"] = bytes;
  v["reason"] = name_or_null(reason);
  v["serves"] = name_or_null(serves);
  v["provider"] = name_or_null(provider);
  return v;
}

Value Checking::to_json() const {
  Value v = Value::object();
  v["model"] = model;
  v["variant"] = or_null(variant);
  v["source"] = source.to_json();
  v["received"] = received;
  v["total"] = total;
  return v;
}

}  // namespace movrel_desktop_lib::transcribe::found
