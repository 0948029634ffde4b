#include "detect/rules/identity.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "detect/rules/title.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

using api::types::CallApp;

bool any_matches(std::span<const apps::TitlePattern> patterns, std::string_view title) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return p.matches(title); });
}

bool is_idle_title(std::string_view t) {
  return std::any_of(apps::APPS.begin(), apps::APPS.end(),
                     [&](const apps::AppSpec& row) { return any_matches(row.idle_titles, t); });
}

// When `t` ends with `name` and the part before it, trailing white space removed, is more than a
// closing `mark`, that part without the mark.
std::optional<std::string_view> cut_service_suffix(std::string_view t, std::string_view name, char mark) {
  if (!t.ends_with(name)) return std::nullopt;
  const auto before = base::text::trim_end(t.substr(0, t.size() - name.size()));
  if (before.empty() || before.back() != mark) return std::nullopt;
  return before.substr(0, before.size() - 1);
}

std::string_view service_stripped(std::string_view t) {
  if (auto s = cut_service_suffix(t, "Microsoft Teams", '|')) return *s;
  if (auto s = cut_service_suffix(t, "Zoom", '-')) return *s;
  if (auto s = cut_service_suffix(t, "Webex", '-')) return *s;
  return t;
}

std::string_view meet_stripped(std::string_view s) {
  if (!s.starts_with("Meet ") || s.size() <= 5) return s;
  const auto rest = s.substr(5);
  if (rest.starts_with('-')) return s.substr(6);
  if (rest.starts_with("\u2013")) return s.substr(5 + 3);
  return s;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Up to the next "/", "?" or "#", or the end.
std::string_view segment(std::string_view text) { return text.substr(0, text.find_first_of("/?#")); }

std::optional<std::string> meet_id(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  const auto first = segment(path.substr(1));
  if (!is_meet_code(first)) return std::nullopt;
  return std::string(first);
}

std::optional<std::string> teams_id(std::string_view path) {
  if (const auto at = path.find("/meet/"); at != std::string_view::npos) {
    const auto rest = path.substr(at + 6);
    const auto digits = rest.substr(0, std::find_if_not(rest.begin(), rest.end(), is_ascii_digit) - rest.begin());
    if (!digits.empty()) return std::string(digits);
  }
  if (const auto at = path.find("meetup-join/"); at != std::string_view::npos) {
    const auto thread = segment(path.substr(at + 12));
    auto decoded = base::text::to_lower(base::text::to_valid_utf8(percent_decode(thread)));
    if (!decoded.empty()) return decoded;
  }
  const auto query = path.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = path.substr(query + 1);
  while (true) {
    const auto end = rest.find_first_of("?&#");
    const auto param = rest.substr(0, end);
    if (param.starts_with("p=")) {
      if (param.size() == 2) return std::nullopt;
      return base::text::to_lower(param.substr(2));
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

bool is_meet_code(std::string_view text) {
  if (text.size() != 12 || text[3] != '-' || text[8] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 3 || i == 8) continue;
    if (text[i] < 'a' || text[i] > 'z') return false;
  }
  return true;
}

std::optional<std::string> meeting_title_key(std::string_view title) {
  const auto t = strip_browser_decoration(normalize(title));
  if (t.empty() || is_idle_title(t)) return std::nullopt;
  auto key = base::text::to_lower(base::text::trim(meet_stripped(service_stripped(t))));
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> meeting_id_from_address(CallApp app, std::string_view address) {
  auto a = base::text::trim(address);
  for (std::string_view scheme : {"https://", "http://"}) {
    if (a.size() >= scheme.size() && base::text::ascii_lower(a.substr(0, scheme.size())) == scheme) {
      a.remove_prefix(scheme.size());
      break;
    }
  }
  const auto host_end = std::min(a.find_first_of("/?#"), a.size());
  auto host = a.substr(0, host_end);
  const auto path = a.substr(host_end);
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), is_ascii_digit)) return std::nullopt;
    host = host.substr(0, colon);
  }
  if (host.empty() || apps::service_for_host(host) != app) return std::nullopt;
  switch (app) {
    case CallApp::Meet: return meet_id(path);
    case CallApp::Teams: return teams_id(path);
    default: return std::nullopt;
  }
}

bool spec_matches_title(const apps::AppSpec& spec, std::string_view title) {
  if (spec.call_titles.empty()) return false;
  const auto t = strip_browser_decoration(title);
  return any_matches(spec.call_titles, t) && !any_matches(spec.idle_titles, t);
}

}  // namespace movrel_desktop_lib::detect::rules

namespace movrel_desktop_lib::detect::rules {

const apps::AppSpec* title_service(std::string_view title) {
  const auto t = strip_browser_decoration(title);
  for (const auto& row : apps::APPS) {
    if (!row.call_titles.empty() && any_matches(row.call_titles, t) && !any_matches(row.idle_titles, t)) return &row;
  }
  return nullptr;
}

}  // namespace movrel_desktop_lib::detect::rules
