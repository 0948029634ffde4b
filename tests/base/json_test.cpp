#include "base/json.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace json = movrel_desktop_lib::base::json;

namespace {

struct Point {
  std::int32_t x;
  std::optional<std::string> label;
  bool shown;
  static Point from_json(const json::Value& v) {
    json::Object o(v, "struct Point");
    return Point{o.req<std::int32_t>("x"), o.opt<std::string>("label"), o.or_default<bool>("shown", true)};
  }
};

enum class Mode { Auto, Ask };
constexpr std::string_view kModeNames[] = {"auto", "ask"};
constexpr Mode kModes[] = {Mode::Auto, Mode::Ask};

std::string read_error(std::string_view text) {
  auto r = json::read(text, [](const json::Value& v) { return json::get<Point>(v); });
  return r ? std::string("ok") : r.error().text;
}

}  // namespace

TEST(Json, RecordErrorsNameWhatWentWrong) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"x":1})", "ok"},
      {R"({"x":1,"unknown":[1,{"a":2}]})", "ok"},
      {R"({"label":"a"})", "missing field `x`"},
      {R"({"x":1,"x":2})", "duplicate field `x`"},
      {R"({"x":1,"y":{"a":1,"a":1}})", "duplicate field `a`"},
      {R"({"x":"1"})", "invalid type: string \"1\", expected i32"},
      {R"({"x":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"x":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"x":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"x":1,"shown":null})", "invalid type: null, expected a boolean"},
      {R"([1])", "invalid type: sequence, expected struct Point"},
      {R"({"x":1} x)", "trailing characters at byte 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
  EXPECT_NE(read_error(R"({"x":)"), "ok");
  EXPECT_EQ(read_error(""), "the text holds no JSON value");
  EXPECT_EQ(read_error(" \n "), "the text holds no JSON value");
  EXPECT_EQ(read_error(R"({"x":1)"), "the text ends inside a JSON value");
  EXPECT_EQ(read_error(R"({"x":"ab)"), "the text ends inside a JSON value");
  EXPECT_EQ(read_error("[1, 2"), "the text ends inside a JSON value");
  EXPECT_NE(read_error("{\"x\":1,\"label\":\"\xff\"}"), "ok");
}

TEST(Json, OptionalAndDefaultRules) {
  auto p = json::read(R"({"x":-3,"label":null})", [](const json::Value& v) { return json::get<Point>(v); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, -3);
  EXPECT_FALSE(p->label);
  EXPECT_TRUE(p->shown);
}

TEST(Json, UnsignedRefusesNegative) {
  auto r = json::read("-1", [](const json::Value& v) { return json::get<std::uint64_t>(v); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid value: integer `-1`, expected u64");
  auto big = json::read("18446744073709551615", [](const json::Value& v) { return json::get<std::uint64_t>(v); });
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, 18446744073709551615ull);
}

TEST(Json, EnumerationsHaveNoFallback) {
  auto read_mode = [](std::string_view text) {
    return json::read(text, [](const json::Value& v) { return json::get_enum<Mode>(v, kModeNames, kModes); });
  };
  EXPECT_EQ(*read_mode("\"ask\""), Mode::Ask);
  EXPECT_EQ(read_mode("\"Ask\"").error().text, "unknown variant `Ask`, expected `auto` or `ask`");
  constexpr std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(json::expected_names(three), "one of `a`, `b`, `c`");
}

TEST(Json, WritesInInsertionOrderWithShortestFloats) {
  json::Value v;
  v["z"] = 1;
  v["a"] = json::from_f32(0.1f);
  v["m"] = nullptr;
  v["d"] = 1.0;
  EXPECT_EQ(json::dump(v), R"({"z":1,"a":0.1,"m":null,"d":1.0})");
  auto again = json::parse(json::dump(v));
  ASSERT_TRUE(again);
  EXPECT_EQ(json::dump(*again), json::dump(v));
}

// Copying or printing a value recurses once per level: an outside text must not pick the depth.
TEST(Json, NestingDeeperThanTheCapIsRefusedByBothReaders) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  const std::size_t cap = json::kMaxDepth;
  for (auto* reader : {&json::parse, &json::parse_lenient}) {
    EXPECT_TRUE(reader(nested(cap, '[', ']')));
    auto deep = reader(nested(cap + 1, '[', ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text, "the JSON value nests deeper than 128 levels");
    std::string objects;
    for (std::size_t i = 0; i <= cap; ++i) objects += R"({"a":)";
    objects += "1" + std::string(cap + 1, '}');
    EXPECT_FALSE(reader(objects));
    // Far deeper than any stack could copy: refused, not crashed.
    EXPECT_FALSE(reader(nested(1'000'000, '[', ']')));
  }
}

TEST(Json, TheLenientReaderKeepsTheLastOfARepeatedKey) {
  auto v = json::parse_lenient(R"({"a":1,"b":{"c":2},"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::dump(*v), R"({"a":3,"b":{"c":2}})");
  EXPECT_FALSE(json::parse_lenient(R"({"a":1} x)"));
}

// The repeat check of a large object finds a repeat of its first key at its very end.
TEST(Json, ARepeatedKeyIsFoundInALargeObject) {
  std::string text = "{";
  for (int i = 0; i < 50'000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto whole = json::parse(text.substr(0, text.size() - 1) + "}");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 50'000u);
  EXPECT_EQ((*whole)["k49999"], 49'999);
  EXPECT_EQ(json::parse(text + "\"k0\":1}").error().text, "duplicate field `k0`");
}

namespace {

// Same kinds of value throughout (an unsigned 5 and a signed 5 compare equal, but print and
// describe apart), and equal.
bool same(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !same(*x, *y)) return false;
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::string generated_document(std::mt19937& rng, int depth = 0) {
  static const std::vector<std::string> scalars = {
      "0", "-0", "7", "-12", "1.5", "-0.0", "1E+2", "2e-3", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "4.9e-324", "1e-400", "1e400", "123456789012345678901234",
      "true", "false", "null", R"("")", R"("plain")", R"("tab\tquote\"slash\/back\\")", R"("\u00e9\u4e2d\ud83d\ude00")",
      R"("\u0000")", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\x7f\"", R"("\uDBFF\uDFFF")"};
  auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::size_t kind = depth > 3 ? 2 : below(3);
  if (kind == 2) return scalars[below(scalars.size())];
  const bool object = kind == 0;
  std::string text(1, object ? '{' : '[');
  for (std::size_t i = 0, n = below(depth == 0 ? 24 : 4); i < n; ++i) {
    if (i) text += below(4) == 0 ? " ,\n" : ",";
    if (object) text += "\"k" + std::to_string(below(30)) + (below(8) == 0 ? "\\u00e9" : "") + "\" : ";
    text += generated_document(rng, depth + 1);
  }
  return text + (object ? '}' : ']');
}

std::string mutated(std::string text, std::mt19937& rng) {
  static const std::vector<std::string> tokens = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", " ", "\t", "\r", std::string(1, '\0'), "tru", "nul", "01", "1.", ".5",
      "+1", "1e", "-", "\\u", "\\ud800", "\\udc00", "\\x", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf",
      "\xe0\x80\xaf", "\xc3", "\xe4\xb8", "\xf0\x9f\x98", "\xef\xbb\xbf", "/*c*/", "\x01"};
  auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  for (std::size_t k = below(2); k > 0; --k) {
    const std::size_t at = below(text.size());
    switch (below(2)) {
      case 0: text.insert(at, tokens[below(tokens.size() - 1)]); break;
      case 1: text.erase(at, 1 + below(3)); break;
      default:
        if (at < text.size()) text[at] = static_cast<char>(below(255));
    }
  }
  return text;
}

}  // namespace

// Both readers accept exactly the texts nlohmann's own reader accepts, and read the same values
// (its reader keeps the last of a repeated key, as the lenient one does).
TEST(Json, ReadersAgreeWithTheLibrarysOwnReader) {
  std::mt19937 rng(2026);
  for (int i = 0; i < 4'000; ++i) {
    const std::string text = mutated(generated_document(rng), rng);
    const json::Value expected = json::Value::parse(text, nullptr, false);
    const auto lenient = json::parse_lenient(text);
    ASSERT_EQ(lenient.has_value(), !expected.is_discarded()) << text << (lenient ? "" : " → " + lenient.error().text);
    const auto strict = json::parse(text);
    if (!lenient) {
      EXPECT_FALSE(strict) << text;
      continue;
    }
    ASSERT_TRUE(same(*lenient, expected)) << text << " → " << json::dump(*lenient);
    if (strict) {
      EXPECT_TRUE(same(*strict, expected)) << text;
    } else {
      EXPECT_TRUE(strict.error().text.starts_with("duplicate field")) << text << " → " << strict.error().text;
    }
  }
}
