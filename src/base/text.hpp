#pragma once
// UTF-8 text helpers. Texts from outside (process output, window titles, names typed by people)
// can be Arabic or malformed, so the Unicode-aware forms live here once, over ICU.
#include <cstddef>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::base::text {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD (one per maximal bad subpart).
std::string to_valid_utf8(std::string_view text);

// Full Unicode lower-casing, independent of any language ("ÀB" → "àb", "İ" → "i̇").
// Ill-formed sequences become U+FFFD.
std::string to_lower(std::string_view text);

// Only the ASCII letters A-Z lowered; every other byte kept as it is.
std::string ascii_lower(std::string_view text);

// The text without Unicode white space (the White_Space property: also U+00A0, U+2003, U+3000, …)
// at its ends. Ill-formed bytes count as text, never as space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Code points in the text; an ill-formed byte counts as one.
std::size_t count_code_points(std::string_view text);

// The longest prefix of at most `max_code_points` code points.
std::string_view prefix_code_points(std::string_view text, std::size_t max_code_points);

// The longest prefix of at most `max_bytes` bytes that does not cut a code point in two.
std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes);

// The text cut to at most `max_bytes` bytes plus "…" when it is longer, never inside a code point:
// outside texts (service messages, codes) keep a size an error or a log line can carry.
std::string clip(std::string_view text, std::size_t max_bytes);

// `text` as a double-quoted string for messages and logs: quotes, backslashes and control
// characters escaped, and when the text is not well-formed UTF-8 every byte above 0x7f as \xNN, so
// a message never carries broken text.
std::string quoted(std::string_view text);

}  // namespace movrel_desktop_lib::base::text
