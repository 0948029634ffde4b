#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace movrel_desktop_lib::base::json {

namespace {

// A key's hash for the repeat check: keys are short, so whole words are mixed at a time.
std::uint32_t key_hash(std::string_view key) {
  std::uint64_t h = 0x9e37'79b9'7f4a'7c15ULL ^ key.size();
  const char* p = key.data();
  std::size_t left = key.size();
  auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xbf58'476d'1ce4'e5b9ULL;
    h ^= h >> 31;
  };
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    mix(word);
  }
  h *= 0x94d0'49bb'1331'11ebULL;
  return static_cast<std::uint32_t>(h >> 32);
}

// Key hashes are kept in the high half of a word whose low half is a member's position (a text
// of 4 GiB holds fewer members).
constexpr std::uint64_t kPositionMask = 0xffff'ffff;

// The repeat check of `Sax`: an object of n keys is checked in time linear in n without copying a
// key or allocating per key. Small objects, the common case, are scanned; larger ones keep a flat
// table of slots (hash, member position + 1; 0 is free) at most half full, which grows from the
// hashes it holds without reading a key again.
class KeyIndex {
 public:
  // False when `key` is already one of `members`; otherwise the caller appends it next (its
  // position, members.size(), is recorded now).
  bool add(const Value::object_t& members, std::string_view key) {
    const std::size_t n = members.size();
    if (n < kScanUpTo) {
      for (const auto& m : members)
        if (m.first == key) return false;
      return true;
    }
    if (slots_.empty()) {
      build(members);
    } else if (2 * (n + 1) > slots_.size()) {
      grow();
    }
    const std::uint32_t hash = key_hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = (std::uint64_t{hash} << 32) | (n + 1);
        return true;
      }
      if ((slot >> 32) == hash && members.begin()[(slot & kPositionMask) - 1].first == key) return false;
    }
  }

 private:
  static constexpr std::size_t kScanUpTo = 16;

  void build(const Value::object_t& members) {
    std::size_t size = 64;
    while (size < 2 * (members.size() + 1)) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t k = 0; k < members.size(); ++k)
      insert((std::uint64_t{key_hash(members.begin()[k].first)} << 32) | (k + 1));
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (std::uint64_t slot : old)
      if (slot != 0) insert(slot);
  }
  void insert(std::uint64_t slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  std::vector<std::uint64_t> slots_;
};

// Builds the document like nlohmann's own DOM parser, with a cap on nesting (copying or printing
// a value recurses once per level, so an outside text must not choose the depth) and, when strict,
// a refusal of a key repeated within one object. It gives the message of malformed text; well-formed
// text takes the faster `Reader` below.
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
    if (strict_ && !f.keys.add(f.value->get_ref<const Value::object_t&>(), k)) {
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

// Reads well-formed text straight into the document: members and items gather on shared stacks
// and each object or array is built once, at its exact size, when it closes. It accepts only what
// `Sax` accepts and builds the same value; on anything else (malformed text, a repeated key, the
// nesting cap, a number that does not fit plainly) it gives up and `Sax` reads the text again, so
// every message, and the lenient reader's rule for a repeated key, come from one place.
class Reader {
 public:
  Reader(std::string_view text, bool strict) : p_(text.data()), end_(text.data() + text.size()), strict_(strict) {}

  std::optional<Value> run() {
    Value done;
    skip_space();
    for (;;) {
      // A value starts here.
      if (p_ == end_) return std::nullopt;
      if (*p_ == '{' || *p_ == '[') {
        const bool object = *p_++ == '{';
        if (frames_.size() >= kMaxDepth) return std::nullopt;
        frames_.push_back(Frame{object, object ? members_.size() : items_.size()});
        skip_space();
        if (p_ == end_) return std::nullopt;
        if (*p_ != (object ? '}' : ']')) {
          if (object && !key()) return std::nullopt;
          continue;
        }
        ++p_;
        done = close();
      } else if (!scalar(done)) {
        return std::nullopt;
      }
      // A value ended: it goes into the innermost open container, which then goes on or closes.
      for (;;) {
        if (frames_.empty()) {
          skip_space();
          if (p_ != end_) return std::nullopt;
          return done;
        }
        Frame& frame = frames_.back();
        if (frame.object) {
          members_.back().second = std::move(done);
        } else {
          items_.push_back(std::move(done));
        }
        skip_space();
        if (p_ == end_) return std::nullopt;
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (frame.object && !key()) return std::nullopt;
          break;
        }
        if (*p_ != (frame.object ? '}' : ']')) return std::nullopt;
        ++p_;
        if (frame.object && !distinct_keys()) return std::nullopt;
        done = close();
      }
    }
  }

 private:
  using Member = std::pair<std::string, Value>;
  struct Frame {
    bool object;
    std::size_t start;  // of its members or items on the shared stacks
  };

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A member's key and its colon.
  bool key() {
    if (p_ == end_ || *p_ != '"') return false;
    std::string k;
    if (!string(k)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    hashes_.push_back((std::uint64_t{key_hash(k)} << 32) | (members_.size() - frames_.back().start));
    members_.emplace_back(std::move(k), Value());
    return true;
  }

  // Whether the keys of the innermost object are distinct. Its keys' hashes are sorted (by radix,
  // which reads memory in order where a hash table would miss the cache on every key of a large
  // object), and only neighbours of equal hash are compared.
  bool distinct_keys() {
    const std::size_t start = frames_.back().start;
    const std::span<std::uint64_t> hashes(hashes_.data() + start, hashes_.size() - start);
    const std::span<const Member> members(members_.data() + start, members_.size() - start);
    const auto same_key = [&members](std::uint64_t a, std::uint64_t b) {
      return (a >> 32) == (b >> 32) && members[a & kPositionMask].first == members[b & kPositionMask].first;
    };
    if (hashes.size() < 16) {
      for (std::size_t i = 1; i < hashes.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (same_key(hashes[i], hashes[j])) return false;
      return true;
    }
    sorted_.resize(hashes.size());
    std::span<std::uint64_t> from = hashes, to = sorted_;
    for (const unsigned shift : {32u, 43u, 54u}) {
      std::size_t counts[2048] = {};
      for (const std::uint64_t h : from) ++counts[(h >> shift) & 2047];
      std::size_t at = 0;
      for (std::size_t& c : counts) at += std::exchange(c, at);
      for (const std::uint64_t h : from) to[counts[(h >> shift) & 2047]++] = h;
      std::swap(from, to);
    }
    for (std::size_t i = 1; i < from.size(); ++i)
      if (same_key(from[i - 1], from[i])) return false;
    return true;
  }

  Value close() {
    const Frame& frame = frames_.back();
    Value v;
    if (frame.object) {
      const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.start);
      hashes_.resize(frame.start);
      v = Value(Value::value_t::object);
      v.get_ref<Value::object_t&>() =
          Value::object_t(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
      members_.erase(first, members_.end());
    } else {
      const auto first = items_.begin() + static_cast<std::ptrdiff_t>(frame.start);
      v = Value(Value::value_t::array);
      v.get_ref<Value::array_t&>() = Value::array_t(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
      items_.erase(first, items_.end());
    }
    frames_.pop_back();
    return v;
  }

  bool scalar(Value& out) {
    auto literal = [this](std::string_view word) {
      if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
      p_ += word.size();
      return true;
    };
    switch (*p_) {
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't': out = Value(true); return literal("true");
      case 'f': out = Value(false); return literal("false");
      case 'n': out = Value(nullptr); return literal("null");
      default: return number(out);
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Integers as nlohmann reads them: without a sign unsigned, with one signed, and a float when
  // out of range; anything unusual (an infinite or underflowing float) is left to `Sax`.
  bool number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digit(*p_)) {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      if (++p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      if (++p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (integral) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* d = start + (negative ? 1 : 0); d != p_ && fits; ++d)
        fits = !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<unsigned>(*d - '0'), &magnitude);
      constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
      if (fits && !negative) {
        out = Value(magnitude);
        return true;
      }
      if (fits && magnitude <= kMostNegative) {
        out = Value(magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude));
        return true;
      }
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) return false;
    out = Value(d);
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits after "\u"; -1 when they are not there.
  int code_unit() {
    if (end_ - p_ < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return -1;
      unit = unit * 16 + h;
    }
    p_ += 4;
    return unit;
  }
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  // The length of the well-formed UTF-8 sequence of two to four bytes at p_; 0 when it is not one
  // (overlong forms, surrogates and code points past U+10FFFF are not).
  std::size_t utf8_length() const {
    const auto at = [this](std::ptrdiff_t i) { return i < end_ - p_ ? static_cast<unsigned char>(p_[i]) : 0u; };
    const auto cont = [&at](std::ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xbf) {
      return at(i) >= lo && at(i) <= hi;
    };
    const unsigned b = at(0);
    if (b >= 0xc2 && b <= 0xdf) return cont(1) ? 2 : 0;
    if (b >= 0xe0 && b <= 0xef) {
      const bool second = b == 0xe0 ? cont(1, 0xa0) : b == 0xed ? cont(1, 0x80, 0x9f) : cont(1);
      return second && cont(2) ? 3 : 0;
    }
    if (b >= 0xf0 && b <= 0xf4) {
      const bool second = b == 0xf0 ? cont(1, 0x90) : b == 0xf4 ? cont(1, 0x80, 0x8f) : cont(1);
      return second && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
  }

  // A string from its opening quote at p_.
  bool string(std::string& out) {
    ++p_;
    const char* run = p_;
    for (;;) {
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\' &&
             static_cast<unsigned char>(*p_) < 0x80)
        ++p_;
      out.append(run, p_);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = utf8_length();
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
      } else if (!escape(out)) {
        return false;
      }
      run = p_;
    }
  }

  bool escape(std::string& out) {
    if (++p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    const int unit = code_unit();
    if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff)) return false;
    if (unit < 0xd800 || unit > 0xdbff) {
      append_utf8(out, static_cast<std::uint32_t>(unit));
      return true;
    }
    // A high surrogate stands only as the first half of a pair.
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    const int low = code_unit();
    if (low < 0xdc00 || low > 0xdfff) return false;
    append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xd800) << 10) + (static_cast<std::uint32_t>(low) - 0xdc00));
    return true;
  }

  const char* p_;
  const char* end_;
  bool strict_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;  // of every open object, the innermost's last
  std::vector<std::uint64_t> hashes_;  // beside members_: each key's hash, then its place in its object
  std::vector<std::uint64_t> sorted_;
  std::vector<Value> items_;     // of every open array, likewise
};

std::expected<Value, JsonError> parse_with(std::string_view text, bool strict) {
  if (auto read = Reader(text, strict).run()) return std::move(*read);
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
