#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text = movrel_desktop_lib::base::text;

TEST(TextUtf8, ValidityFollowsTheWellFormednessTable) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"مرحبا", true},
      {"\xF0\x9F\x8E\x99", true},      // U+1F399
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC0\xAF", false},             // overlong '/'
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate U+D800
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\x80", false},                 // stray continuation
      {"ab\xE2\x82", false},           // cut at the end
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(TextUtf8, RepairReplacesEachMaximalBadPartOnce) {
  EXPECT_EQ(text::to_valid_utf8("ok"), "ok");
  // E2 82 is one cut sequence (one U+FFFD); C0 and AF are two bad bytes.
  EXPECT_EQ(text::to_valid_utf8("a\xE2\x82" "b\xC0\xAF" "c"), "a\uFFFDb\uFFFD\uFFFDc");
  EXPECT_EQ(text::to_valid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
}

// What modules that checked UTF-8 on their own can rely on when they call is_valid_utf8 and
// to_valid_utf8 instead: the hand-written checks accepted and refused exactly these, but repaired
// a cut sequence with one U+FFFD per byte where to_valid_utf8 puts one for the whole cut part.
TEST(TextUtf8, FormsTheFormerPerModuleChecksAgreeOn) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view repaired;
  };
  const Case cases[] = {
      {std::string_view("a\0b", 3), true, std::string_view("a\0b", 3)},  // NUL is text
      {"\xEF\xBB\xBF", true, "\xEF\xBB\xBF"},                          // byte order mark
      {"\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},                          // noncharacter U+FFFF
      {"\xF8\x88\x80\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // old five-byte form
      {"\xED\xA0\xBD\xED\xB8\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // a surrogate pair
      {"\xF0\x9F\x8E", false, "\uFFFD"},        // cut four-byte sequence: one replacement
      {"\xF0\x9F\x8Ex", false, "\uFFFDx"},
      {"\xC2", false, "\uFFFD"},
      {"\xC1\xBF", false, "\uFFFD\uFFFD"},      // overlong two-byte form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(text::to_valid_utf8(c.bytes), c.repaired) << testing::PrintToString(c.bytes);
  }
}

TEST(TextCase, LowersUnicodeAndAsciiSeparately) {
  EXPECT_EQ(text::to_lower("ÀÉÎ Straße ΣΑΣ"), "àéî straße σας");  // final sigma
  EXPECT_EQ(text::to_lower("İ"), "i\u0307");                         // not Turkish rules
  EXPECT_EQ(text::to_lower("مرحبا ABC"), "مرحبا abc");
  EXPECT_EQ(text::to_lower("A\xFF"), "a\uFFFD");

  EXPECT_EQ(text::ascii_lower("WebView2 ÀB"), "webview2 Àb");
  EXPECT_EQ(text::ascii_lower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, both, start, end;
  };
  const Case cases[] = {
      {"  ar-EG\t\n", "ar-EG", "ar-EG\t\n", "  ar-EG"},
      {"\u00A0\u2003x\u3000", "x", "x\u3000", "\u00A0\u2003x"},
      {"\u200Bx", "\u200Bx", "\u200Bx", "\u200Bx"},  // zero-width space is not White_Space
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},             // a bad byte is text
      {" \t ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(text::trim_start(c.in), c.start) << testing::PrintToString(c.in);
    EXPECT_EQ(text::trim_end(c.in), c.end) << testing::PrintToString(c.in);
  }
}

TEST(TextCodePoints, CountAndCutNeverSplitASequence) {
  const std::string_view mixed = "aب🎙c";  // 1 + 2 + 4 + 1 bytes
  EXPECT_EQ(text::count_code_points(mixed), 4u);
  EXPECT_EQ(text::count_code_points("a\xFF" "b"), 3u);

  EXPECT_EQ(text::prefix_code_points(mixed, 0), "");
  EXPECT_EQ(text::prefix_code_points(mixed, 3), "aب🎙");
  EXPECT_EQ(text::prefix_code_points(mixed, 9), mixed);

  EXPECT_EQ(text::prefix_bytes(mixed, 2), "a");       // the Arabic letter needs bytes 1-2
  EXPECT_EQ(text::prefix_bytes(mixed, 3), "aب");
  EXPECT_EQ(text::prefix_bytes(mixed, 6), "aب");      // the emoji would end at 7
  EXPECT_EQ(text::prefix_bytes(mixed, 100), mixed);
}

TEST(TextQuoted, EscapesTextThatIsNotWellFormed) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"m-1", R"("m-1")"},
           {"a\"b\n", R"("a\"b\n")"},
           {std::string_view("\\\t\x01\0\x7f", 5), R"("\\\t\u{1}\0\u{7f}")"},
           {"caf\xC3\xA9", "\"caf\xC3\xA9\""},             // two-byte form
           {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},   // four-byte form
           {"\xC0\x80", R"("\xc0\x80")"},                  // overlong
           {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // surrogate
           {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
           {"\xE2\x82", R"("\xe2\x82")"},                  // cut short
           {"\x80", R"("\x80")"},                          // stray continuation
           {"\xC3\xA9\xFF", R"("\xc3\xa9\xff")"},          // one bad byte escapes all
       }) {
    EXPECT_EQ(text::quoted(c.text), c.shown) << c.shown;
  }
}
