#pragma once
// What every wire record shares: date-times, and the text form of a record.
//
// A record R has `static R from_json(const Value&)` (throws base::json::ReadError) and
// `Value to_json() const` where it is ever written.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/time.hpp"
#include "api/types/enums.hpp"
#include <optional>
#include <vector>

namespace movrel_desktop_lib::api::types {

using base::json::Value;
using DateTime = base::time::SysTime;

// RFC 3339 with any offset, converted to UTC.
DateTime time_from_json(const Value& v);
// UTC with "Z" and the shortest exact fraction of 0, 3, 6 or 9 digits.
Value time_to_json(DateTime t);

// Reads a whole document (nothing but white space after it) as the record R.
template <class R>
std::expected<R, base::json::JsonError> read(std::string_view text) {
  return base::json::read(text, [](const Value& v) { return R::from_json(v); });
}

// The compact text of a record: request bodies and the text the upload queue stores.
template <class R>
std::string write(const R& record) {
  return base::json::dump(record.to_json());
}

}  // namespace movrel_desktop_lib::api::types

#include "pieces/track_json.hpp"

namespace movrel_desktop_lib::api::types {

// "mic" or "call".
using pieces::track_from_json;
using pieces::track_to_json;

}  // namespace movrel_desktop_lib::api::types

namespace movrel_desktop_lib::api::types {

using base::json::Object;

template <class E>
E req_enum(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (v == nullptr) Object::missing(key);
  return enum_from_json<E>(*v);
}

// Absent or null: none.
template <class E>
std::optional<E> opt_enum(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return enum_from_json<E>(*v);
}

template <class E>
Value opt_enum_to_json(const std::optional<E>& e) {
  return e ? enum_to_json(*e) : Value(nullptr);
}

DateTime req_time(const Object& o, std::string_view key);
std::optional<DateTime> opt_time(const Object& o, std::string_view key);

template <class T>
Value opt_to_json(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

template <class R>
Value list_to_json(const std::vector<R>& items) {
  Value out = Value::array();
  for (const auto& item : items) {
    if constexpr (requires { item.to_json(); }) {
      out.push_back(item.to_json());
    } else {
      out.push_back(item);
    }
  }
  return out;
}

}  // namespace movrel_desktop_lib::api::types
