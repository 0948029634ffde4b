#pragma once
// Strict JSON reading and ordered writing over nlohmann/json.
//
// Reading: `parse` refuses a repeated key in any object ("duplicate field `k`"), text after the
// value, and malformed input. Records are then read with `Object`, whose accessors throw
// `ReadError`; `read` turns that into `std::expected` at the boundary, so record readers stay
// short and no exception leaves a module. Texts follow the forms the service and stored files
// use: "missing field `k`", "invalid type: string \"x\", expected u32", "unknown variant `x`,
// expected `a` or `b`", "invalid value: integer `-1`, expected u32".
//
// Writing: build `Value` (key order is insertion order) and `dump` it.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace movrel_desktop_lib::base::json {

using Value = nlohmann::ordered_json;

struct JsonError {
  std::string text;
  const std::string& message() const { return text; }
};

class ReadError : public std::exception {
 public:
  explicit ReadError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Values nest at most this deep; deeper text is refused ("the JSON value nests deeper than …").
inline constexpr std::size_t kMaxDepth = 128;

std::expected<Value, JsonError> parse(std::string_view text);
// For texts read only for what they can tell (service error bodies): a repeated key keeps its
// last value. Malformed text and the nesting cap are refused as by `parse`.
std::expected<Value, JsonError> parse_lenient(std::string_view text);

// Compact form ("{"a":1,"b":[true,null]}"); floats in shortest round-trip form.
std::string dump(const Value& value);
// Two-space indented form, for files people may open.
std::string dump_pretty(const Value& value);

// A 32-bit float as a JSON number that prints in the float's own shortest form (0.1f → 0.1).
Value from_f32(float f);

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& value);
[[noreturn]] void wrong_type(const Value& value, std::string_view expected);

// Value readers: T is bool, std::string, a signed or unsigned integer type (range-checked), double,
// float, Value, std::vector<U>, std::optional<U> (null → nullopt), or a type with
// `static T from_json(const Value&)`.
template <class T>
T get(const Value& value);

// An enumeration read from its string, with no fallback.
// names: the accepted strings in declaration order, values[i] matching names[i].
template <class E>
E get_enum(const Value& value, std::span<const std::string_view> names, std::span<const E> values);
// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more, "`a`" for one.
std::string expected_names(std::span<const std::string_view> names);

class Object {
 public:
  // Throws "invalid type: …, expected <what>" when the value is not an object;
  // `what` is e.g. "struct CreateMeetingRequest".
  Object(const Value& value, std::string_view what);

  const Value* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  // Missing → "missing field `key`".
  template <class T>
  T req(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) missing(key);
    return get<T>(*v);
  }
  // Absent or null → nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return get<T>(*v);
  }
  // Absent → fallback; present (null included) must be a T.
  template <class T>
  T or_default(std::string_view key, T fallback) const {
    const Value* v = find(key);
    if (v == nullptr) return fallback;
    return get<T>(*v);
  }

  [[noreturn]] static void missing(std::string_view key);
  const Value& value() const { return *value_; }

 private:
  const Value* value_;
};

// Parses `text` and runs `reader(const Value&)` on it; ReadError becomes JsonError.
template <class F>
auto read(std::string_view text, F&& reader) -> std::expected<std::invoke_result_t<F, const Value&>, JsonError> {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  try {
    return std::forward<F>(reader)(*parsed);
  } catch (const ReadError& e) {
    return std::unexpected(JsonError{e.text()});
  }
}

// Runs `reader` on an already parsed value; ReadError becomes JsonError.
template <class F>
auto read_value(const Value& value, F&& reader) -> std::expected<std::invoke_result_t<F, const Value&>, JsonError> {
  try {
    return std::forward<F>(reader)(value);
  } catch (const ReadError& e) {
    return std::unexpected(JsonError{e.text()});
  }
}

// ---- implementation details ----
namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class U>
struct is_vector<std::vector<U>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

std::string integer_type_name(bool is_signed, int bits);
std::int64_t get_signed(const Value& v, std::int64_t lo, std::int64_t hi, std::string_view name);
std::uint64_t get_unsigned(const Value& v, std::uint64_t hi, std::string_view name);
double get_double(const Value& v, std::string_view name);
}  // namespace detail

template <class T>
T get(const Value& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) wrong_type(value, "a boolean");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) wrong_type(value, "a string");
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_integral_v<T>) {
    static constexpr int bits = sizeof(T) * 8;
    const std::string name = detail::integer_type_name(std::is_signed_v<T>, bits);
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(detail::get_signed(value, std::numeric_limits<T>::min(),
                                               std::numeric_limits<T>::max(), name));
    } else {
      return static_cast<T>(detail::get_unsigned(value, std::numeric_limits<T>::max(), name));
    }
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::get_double(value, "f64");
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(detail::get_double(value, "f32"));
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return get<typename T::value_type>(value);
  } else if constexpr (detail::is_vector<T>::value) {
    if (!value.is_array()) wrong_type(value, "a sequence");
    T out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(get<typename T::value_type>(item));
    return out;
  } else {
    return T::from_json(value);
  }
}

template <class E>
E get_enum(const Value& value, std::span<const std::string_view> names, std::span<const E> values) {
  if (!value.is_string()) wrong_type(value, "a string");  // never reached for valid input
  const auto& s = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == s) return values[i];
  }
  throw ReadError("unknown variant `" + s + "`, expected " + expected_names(names));
}

}  // namespace movrel_desktop_lib::base::json
