#include "update/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "base/text.hpp"

namespace movrel_desktop_lib::update {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

__extension__ using U128 = unsigned __int128;

// Too long for 128 bits counts as 0.
U128 wide_number(std::string_view s) {
  U128 n = 0;
  constexpr auto kMax = ~static_cast<U128>(0);
  for (char c : s) {
    const auto d = static_cast<unsigned>(c - '0');
    if (n > (kMax - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool da = all_digits(a);
  const bool db = all_digits(b);
  if (da && db) return wide_number(a) <=> wide_number(b);
  if (da) return std::strong_ordering::less;
  if (db) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
  text = base::text::trim(text);
  text = text.substr(0, text.find('+'));
  ParsedVersion v;
  const auto dash = text.find('-');
  const std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    if (std::ranges::any_of(v.pre, [](std::string_view id) { return id.empty(); })) return std::nullopt;
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = number(parts[0]);
  const auto minor = number(parts[1]);
  const auto patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a.pre[i] == b.pre[i]) continue;
    return compare_identifier(a.pre[i], b.pre[i]);  // the first differing pair decides alone
  }
  return a.pre.size() <=> b.pre.size();
}

bool min_requires_update(std::string_view app_version, std::optional<std::string_view> minimum) {
  if (!minimum) return false;
  const auto app = parse_version(app_version);
  const auto min = parse_version(*minimum);
  return app && min && compare_versions(*app, *min) < 0;
}

bool is_newer(std::string_view offered, std::string_view current) {
  const auto o = parse_version(offered);
  const auto c = parse_version(current);
  return o && c && compare_versions(*o, *c) > 0;
}

}  // namespace movrel_desktop_lib::update
