#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <unicode/uidna.h>

namespace movrel_desktop_lib::url {

namespace {

namespace bu = boost::urls;

std::unexpected<UrlError> fail(std::string text) { return std::unexpected(UrlError{std::move(text)}); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) { return default_port(scheme).has_value(); }

// Browsers drop leading and trailing C0 controls and spaces, and every tab and line break.
std::string clean_input(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Characters the RFC 3986 grammar refuses but browsers accept, encoded so the parser takes them;
// `extra` adds the component's own set (space and non-ASCII are always encoded).
void encode_into(std::string& out, std::string_view part, std::string_view extra) {
  static constexpr std::string_view kRefused = "\"<>`{}|^[]\\";
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    const auto u = static_cast<unsigned char>(c);
    bool encode = u <= 0x20 || u >= 0x7F || kRefused.find(c) != std::string_view::npos ||
                  extra.find(c) != std::string_view::npos;
    if (c == '%' && extra.find('%') == std::string_view::npos) {
      encode = !(i + 2 < part.size() && is_hex(part[i + 1]) && is_hex(part[i + 2]));
    }
    if (encode) {
      out += fmt::format("%{:02X}", u);
    } else {
      out.push_back(c);
    }
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::expected<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  if (idna == nullptr) return fail("invalid international domain name");
  std::array<char, 1024> buf{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  const std::int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                buf.data(), static_cast<std::int32_t>(buf.size()), &info, &err);
  // Hyphen placement and DNS length limits are not checked by browsers.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(err) || (info.errors & ~kIgnored) != 0 || n <= 0) return fail("invalid international domain name");
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

bool forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// A number of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = -1;
    if (base == 16 && is_hex(c)) d = hex_value(c);
    if (base == 10 && is_digit(c)) d = c - '0';
    if (base == 8 && c >= '0' && c <= '7') d = c - '0';
    if (d < 0) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // stays "too large" without overflowing
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t k = s.find(sep, start);
    parts.push_back(s.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start));
    if (k == std::string_view::npos) break;
    start = k + 1;
  }
  return parts;
}

// A host whose last label is a number is an IPv4 address ("127.1" is 127.0.0.1).
bool ends_in_number(std::string_view host) {
  auto labels = split(host, '.');
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  const std::string_view last = labels.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::ranges::all_of(last.substr(2), is_hex);
}

std::expected<std::string, UrlError> ipv4_host(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const std::size_t rest = 5 - numbers.size();
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < rest; ++i) limit *= 256;
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

std::string ipv6_text(const std::array<unsigned char, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[static_cast<std::size_t>(i)]);
    if (i != 7) out += ":";
  }
  return out + "]";
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) return single_dot(s.substr(0, 1)) ? single_dot(s.substr(1)) : (single_dot(s.substr(0, 3)) && s[3] == '.');
  if (s.size() == 6) return single_dot(s.substr(0, 3)) && single_dot(s.substr(3));
  return false;
}

// Removes "." and ".." segments the way browsers do: a trailing one leaves an empty last segment.
std::string normalize_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  const auto segments = split(path.substr(1), '/');
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (double_dot(segments[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.push_back({});
    } else if (single_dot(segments[i])) {
      if (last) out.push_back({});
    } else {
      out.push_back(segments[i]);
    }
  }
  std::string result;
  for (auto s : out) {
    result += '/';
    result += s;
  }
  return result.empty() ? "/" : result;
}

std::string form_encode(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}


struct Authority {
  std::string userinfo;
  std::string host;
  std::optional<std::uint16_t> port;
};

bool forbidden_host_char(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' ||
         std::string_view("#/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

std::expected<std::string, UrlError> parse_host(std::string_view raw, bool special) {
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']')) return fail("invalid IPv6 address");
    auto v6 = bu::parse_ipv6_address(raw.substr(1, raw.size() - 2));
    if (!v6) return fail("invalid IPv6 address");
    return ipv6_text(v6->to_bytes());
  }
  if (!special) {
    // An opaque host keeps its case; only controls and non-ASCII are encoded.
    if (std::ranges::any_of(raw, forbidden_host_char)) return fail("invalid host character");
    std::string out;
    for (char c : raw) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x7F) {
        out += fmt::format("%{:02X}", b);
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  if (raw.empty()) return fail("empty host");
  auto ascii = domain_to_ascii(percent_decode(raw));
  if (!ascii) return std::unexpected(ascii.error());
  if (std::ranges::any_of(*ascii, forbidden_domain_char)) return fail("invalid domain character");
  if (ends_in_number(*ascii)) return ipv4_host(*ascii);
  return std::move(*ascii);
}

std::expected<Authority, UrlError> parse_authority(std::string_view auth, bool special) {
  Authority out;
  const std::size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view info = auth.substr(0, at);
    const std::size_t colon = info.find(':');
    static constexpr std::string_view kUserinfoSet = "/:;=@?#";
    std::string user, password;
    encode_into(user, info.substr(0, colon), kUserinfoSet);
    if (colon != std::string_view::npos) encode_into(password, info.substr(colon + 1), kUserinfoSet);
    if (!user.empty() || !password.empty()) out.userinfo = password.empty() ? user : user + ":" + password;
    auth.remove_prefix(at + 1);
  }
  std::string_view host = auth;
  std::optional<std::string_view> port;
  if (auth.starts_with('[')) {
    const std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = auth.substr(0, close + 1);
    const std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid port number");
      port = after.substr(1);
    }
  } else if (const std::size_t colon = auth.find(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    port = auth.substr(colon + 1);
  }
  if (port && !port->empty()) {
    std::uint32_t n = 0;
    for (char c : *port) {
      if (!is_digit(c)) return fail("invalid port number");
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      if (n > 65535) return fail("invalid port number");
    }
    out.port = static_cast<std::uint16_t>(n);
  }
  auto h = parse_host(host, special);
  if (!h) return std::unexpected(h.error());
  out.host = std::move(*h);
  return out;
}

}  // namespace

std::expected<Url, UrlError> parse(std::string_view text) {
  const std::string input = clean_input(text);
  std::size_t colon = 0;
  while (colon < input.size() && (is_alpha(input[colon]) || (colon > 0 && (is_digit(input[colon]) ||
                                                                            input[colon] == '+' ||
                                                                            input[colon] == '-' ||
                                                                            input[colon] == '.')))) {
    ++colon;
  }
  if (colon == 0 || colon >= input.size() || input[colon] != ':') return fail("relative URL without a base");

  Url u;
  u.scheme_.reserve(colon);
  for (std::size_t i = 0; i < colon; ++i) u.scheme_.push_back(lower(input[i]));
  const bool special = special_scheme(u.scheme_);
  std::string rest = input.substr(colon + 1);

  if (special) {
    // Backslashes count as slashes before the query, and any number of slashes may lead the host.
    const std::size_t end = std::min(rest.find_first_of("?#"), rest.size());
    std::replace(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
    const std::size_t host_at = rest.find_first_not_of('/');
    rest = "//" + (host_at == std::string::npos ? std::string() : rest.substr(host_at));
  }

  std::string_view tail = rest;
  if (tail.starts_with("//")) {
    const std::size_t end = std::min(tail.find_first_of("/?#", 2), tail.size());
    auto authority = parse_authority(tail.substr(2, end - 2), special);
    if (!authority) return std::unexpected(authority.error());
    u.has_authority_ = true;
    u.userinfo_ = std::move(authority->userinfo);
    u.host_ = std::move(authority->host);
    if (authority->port && default_port(u.scheme_) != *authority->port) u.port_ = authority->port;
    tail.remove_prefix(end);
  }
  if (special && u.host_.empty()) return fail("empty host");

  // The rest goes to the RFC 3986 parser, which checks it and splits it; the authority is ours.
  std::string candidate = u.scheme_ + ":";
  if (u.has_authority_) {
    candidate += "//";
    if (!u.userinfo_.empty()) candidate += u.userinfo_ + "@";
    candidate += u.host_;
    if (u.port_) candidate += fmt::format(":{}", *u.port_);
  }
  const std::size_t hash = tail.find('#');
  const std::string_view before_hash = tail.substr(0, hash);
  const std::size_t question = before_hash.find('?');
  encode_into(candidate, before_hash.substr(0, question), "");
  if (question != std::string_view::npos) {
    candidate += '?';
    encode_into(candidate, before_hash.substr(question + 1), special ? "'" : "");
  }
  if (hash != std::string_view::npos) {
    candidate += '#';
    encode_into(candidate, tail.substr(hash + 1), "#");
  }

  auto parsed = bu::parse_uri(candidate);
  if (!parsed) return fail("invalid URL: " + parsed.error().message());
  const bu::url_view v = *parsed;
  if (v.has_authority() != u.has_authority_ || (u.has_authority_ && v.encoded_host() != u.host_)) {
    return fail("invalid URL: the host could not be read");
  }

  const std::string path(v.encoded_path());
  u.opaque_ = !u.has_authority_ && !path.starts_with('/');
  u.path_ = u.opaque_ ? path : normalize_path(path);
  if (special && u.path_.empty()) u.path_ = "/";
  if (v.has_query()) u.query_ = std::string(v.encoded_query());
  if (v.has_fragment()) u.fragment_ = std::string(v.encoded_fragment());
  u.rebuild();
  return u;
}

bool Url::is_special() const { return special_scheme(scheme_); }

std::string Url::origin() const {
  if (!is_special()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += fmt::format(":{}", *port_);
  return out;
}

void Url::rebuild() {
  href_ = scheme_ + ":";
  if (has_authority_) {
    href_ += "//";
    if (!userinfo_.empty()) href_ += userinfo_ + "@";
    href_ += host_;
    if (port_) href_ += fmt::format(":{}", *port_);
  }
  // A path that starts with "//" on an address without a host would read back as a host: the
  // URL standard's "/." guard keeps it a path.
  if (!has_authority_ && path_.starts_with("//")) href_ += "/.";
  href_ += (path_.empty() && is_special()) ? std::string("/") : path_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

void Url::pop_empty_segment() {
  if (opaque_ || path_.empty() || path_.back() != '/') return;
  path_.pop_back();
  rebuild();
}

std::expected<void, UrlError> Url::push_segment(std::string_view segment) {
  if (segment == "." || segment == "..") return fail("a path segment cannot be \".\" or \"..\"");
  if (opaque_) return {};
  path_ += '/';
  // The URL standard's path-segment set, with "\\" (a slash to special schemes) and "%".
  static constexpr std::string_view kSegmentSet = "\"#%/<>?`{}\\";
  for (char c : segment) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || kSegmentSet.find(c) != std::string_view::npos) {
      path_ += fmt::format("%{:02X}", u);
    } else {
      path_.push_back(c);
    }
  }
  rebuild();
  return {};
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  std::string q = query_.value_or("");
  if (!q.empty()) q += '&';
  q += form_encode(name) + "=" + form_encode(value);
  query_ = std::move(q);
  rebuild();
}

std::expected<Url, UrlError> Url::join(std::string_view reference) const {
  std::string ref = clean_input(reference);
  // An absolute reference stands on its own.
  std::size_t i = 0;
  while (i < ref.size() && (is_alpha(ref[i]) || (i > 0 && (is_digit(ref[i]) || ref[i] == '+' || ref[i] == '-' ||
                                                           ref[i] == '.')))) {
    ++i;
  }
  if (i > 0 && i < ref.size() && ref[i] == ':') return parse(ref);
  if (is_special()) {
    const std::size_t end = std::min(ref.find_first_of("?#"), ref.size());
    std::replace(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
  }
  if (ref.starts_with("//")) return parse(scheme_ + ":" + ref);
  if (opaque_ && !ref.starts_with('#')) return fail("relative URL with a cannot-be-a-base base");

  std::string encoded;
  const std::size_t hash = ref.find('#');
  const std::string_view before_hash = std::string_view(ref).substr(0, hash);
  const std::size_t question = before_hash.find('?');
  encode_into(encoded, before_hash.substr(0, question), "");
  if (question != std::string_view::npos) {
    encoded += '?';
    encode_into(encoded, before_hash.substr(question + 1), is_special() ? "'" : "");
  }
  if (hash != std::string_view::npos) {
    encoded += '#';
    encode_into(encoded, std::string_view(ref).substr(hash + 1), "#");
  }
  auto ref_view = bu::parse_relative_ref(encoded);
  if (!ref_view) return fail("invalid URL: " + ref_view.error().message());
  // The base's fragment never carries over (RFC 3986 5.2.2); this Boost release keeps it, so drop it first.
  const std::string base_text = href_.substr(0, href_.find('#'));
  auto base_view = bu::parse_uri(base_text);
  if (!base_view) return fail("invalid URL: " + base_view.error().message());
  bu::url dest;
  auto done = bu::resolve(*base_view, *ref_view, dest);
  if (!done) return fail("invalid URL: " + done.error().message());
  return parse(dest.buffer());
}

}  // namespace movrel_desktop_lib::url
