#pragma once
// Absolute web addresses, read the way browsers read them (the WHATWG URL rules) for the shapes this
// application meets: service addresses typed or built in, API request addresses, storage links.
//
// Known differences from a browser, all about characters that RFC 3986 forbids but browsers keep
// as typed: "|", "^", "[", "]", "`", "{", "}" and "\" in a path, query or fragment, a space in
// an opaque address ("mailto:a b"), and a "%" not followed by two hex digits, come out
// percent-encoded. Both forms mean the same to a server.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::url {

struct UrlError {
  std::string text;
  const std::string& message() const { return text; }
};

class Url {
 public:
  // The whole address in its normal form ("https://example.com/").
  const std::string& href() const { return href_; }
  // Lower-case, without the colon.
  const std::string& scheme() const { return scheme_; }
  // ASCII host ("xn--…" for international names, "[::1]" for IPv6); empty when there is none.
  const std::string& host() const { return host_; }
  // Only a port that differs from the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // Percent-encoded; "/" for an http(s) address that names no path.
  const std::string& path() const { return path_; }
  // Without the "?" / "#"; none when absent (an empty one is kept).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // http, https, ws, wss and ftp: the schemes with a host and a "/"-rooted path.
  bool is_special() const;
  // False for opaque addresses such as "mailto:a@b".
  bool has_segments() const { return !opaque_; }

  // "https://host[:port]" for the special schemes; "null" otherwise.
  std::string origin() const;

  // Path editing on addresses with segments (no effect on opaque ones).
  // Drops the last segment when it is empty, so "/base/" becomes "/base".
  void pop_empty_segment();
  // Appends one segment; "/", "?", "#", "%" and spaces inside it are encoded and stay inside it.
  // "." and ".." are refused and the address is left as it was: every reader takes them (and
  // "%2e" too) for a step within the path, so no encoding keeps them one segment.
  [[nodiscard]] std::expected<void, UrlError> push_segment(std::string_view segment);
  // Appends "name=value" in application/x-www-form-urlencoded form.
  void append_query_pair(std::string_view name, std::string_view value);

  // Resolves a reference ("../x", "/y", "?q", "//host/p", or an absolute address) against this one.
  std::expected<Url, UrlError> join(std::string_view reference) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend std::expected<Url, UrlError> parse(std::string_view text);
  void rebuild();

  std::string href_;
  std::string scheme_;
  std::string userinfo_;  // "user[:password]", encoded
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool has_authority_ = false;
  bool opaque_ = false;
};

// Parses an absolute address (no base). Leading and trailing control characters and spaces are
// removed, and tabs and line breaks anywhere are ignored, as browsers do.
std::expected<Url, UrlError> parse(std::string_view text);

}  // namespace movrel_desktop_lib::url
