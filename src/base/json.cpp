#include "base/json.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <functional>
#include <vector>

#include <fmt/format.h>

namespace movrel_desktop_lib::base::json {

namespace {

// Builds the document like nlohmann's own DOM parser, with a cap on nesting (copying or printing
// a value recurses once per level, so an outside text must not choose the depth) and, when strict,
// a refusal of a key repeated within one object. The repeat check looks keys up in a flat hash
// table of member positions, so an object of n keys reads in time linear in n without copying a
// key or allocating per key.
class KeyIndex {
 public:
  // False when `key` is already a member. Otherwise the next member appended (members.size() must
  // not change before then) is recorded by `added`.
  bool check(const Value::object_t& members, std::string_view key) {
    const std::size_t n = members.size();
    if (n < kScanUpTo) {
      for (const auto& m : members)
        if (m.first == key) return false;
      return true;
    }
    if (slots_.size() < 2 * (n + 1)) rebuild(members, 4 * (n + 1));
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    const std::uint64_t tag = hash & kTagMask;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        free_ = i;
        tag_ = tag;
        return true;
      }
      // The hash's high bits are kept in the slot: most other keys are told apart without reading them.
      if ((slot & kTagMask) == tag && members.begin()[(slot & kPositionMask) - 1].first == key) return false;
    }
  }
  void added(const Value::object_t& members) {
    if (members.size() > kScanUpTo) slots_[free_] = tag_ | members.size();
  }

 private:
  // Small objects, the common case, are scanned.
  static constexpr std::size_t kScanUpTo = 16;
  static constexpr std::uint64_t kPositionMask = 0xffff'ffff;  // a text of 4 GiB holds fewer members
  static constexpr std::uint64_t kTagMask = ~kPositionMask;

  void rebuild(const Value::object_t& members, std::size_t at_least) {
    std::size_t size = 64;
    while (size < at_least) size *= 2;
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t k = 0; k < members.size(); ++k) {
      const std::uint64_t hash = std::hash<std::string_view>{}(members.begin()[k].first);
      std::size_t i = hash & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = (hash & kTagMask) | (k + 1);
    }
  }

  std::vector<std::uint64_t> slots_;  // the hash's high bits, then member position + 1; 0 is free
  std::size_t free_ = 0;
  std::uint64_t tag_ = 0;
};

class Sax : public nlohmann::json_sax<Value> {
 public:
  Sax(Value& root, bool strict, std::size_t text_size) : root_(root), strict_(strict), text_size_(text_size) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (strict_ && !f.keys.check(f.value->get_ref<const Value::object_t&>(), k)) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error …" → keep from "parse error".
    if (auto at = what.find("parse error"); at != std::string::npos) what = what.substr(at);
    if (what.ends_with("; expected end of input")) {
      error_ = fmt::format("trailing characters at byte {}", position);
    } else if (position >= text_size_) {  // the reader ran out of text
      error_ = empty_ ? "the text holds no JSON value" : "the text ends inside a JSON value";
    } else {
      error_ = what;
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value* value;
    KeyIndex keys;  // strict objects only
  };

  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = fmt::format("the JSON value nests deeper than {} levels", kMaxDepth);
      return false;
    }
    stack_.push_back(Frame{place(std::move(v)), {}});
    return true;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  Value* place(Value v) {
    empty_ = false;
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<Value::object_t&>();
    if (strict_) {
      // The key is known to be new: append without the ordered map's own linear search.
      members.emplace_back(std::move(pending_key_), std::move(v));
      stack_.back().keys.added(members);
      return &members.back().second;
    }
    Value& slot = members[pending_key_];  // a repeated key keeps its last value
    slot = std::move(v);
    return &slot;
  }

  Value& root_;
  bool strict_;
  std::size_t text_size_;
  bool empty_ = true;
  std::vector<Frame> stack_;
  std::string pending_key_;
  std::string error_;
};

std::expected<Value, JsonError> parse_with(std::string_view text, bool strict) {
  Value root;
  Sax sax(root, strict, text.size());
  bool ok = false;
  try {
    ok = Value::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
  if (!ok) return std::unexpected(JsonError{sax.error().empty() ? "invalid JSON" : sax.error()});
  return root;
}

std::string float_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

}  // namespace

std::expected<Value, JsonError> parse(std::string_view text) { return parse_with(text, true); }

std::expected<Value, JsonError> parse_lenient(std::string_view text) { return parse_with(text, false); }

std::string dump(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::strict); }

std::string dump_pretty(const Value& value) { return value.dump(2, ' ', false, Value::error_handler_t::strict); }

Value from_f32(float f) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  *res.ptr = '\0';
  return Value(std::strtod(buf, nullptr));
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Value::value_t::string: return "string " + Value(value.get_ref<const std::string&>()).dump();
    case Value::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unknown value";
  }
}

void wrong_type(const Value& value, std::string_view expected) {
  throw ReadError(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Object::Object(const Value& value, std::string_view what) : value_(&value) {
  if (!value.is_object()) wrong_type(value, what);
}

const Value* Object::find(std::string_view key) const {
  auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

void Object::missing(std::string_view key) { throw ReadError(fmt::format("missing field `{}`", key)); }

namespace detail {

std::string integer_type_name(bool is_signed, int bits) { return fmt::format("{}{}", is_signed ? 'i' : 'u', bits); }

std::int64_t get_signed(const Value& v, std::int64_t lo, std::int64_t hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", i, name));
    return i;
  }
  wrong_type(v, name);
}

std::uint64_t get_unsigned(const Value& v, std::uint64_t hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > hi) throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", i, name));
    if (static_cast<std::uint64_t>(i) > hi) throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", i, name));
    return static_cast<std::uint64_t>(i);
  }
  wrong_type(v, name);
}

double get_double(const Value& v, std::string_view name) {
  if (!v.is_number()) wrong_type(v, name);
  return v.get<double>();
}

}  // namespace detail

}  // namespace movrel_desktop_lib::base::json
