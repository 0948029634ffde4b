#pragma once
// A call's meeting identity: the meeting's name as a lower-case key taken from a title, and a
// meeting identifier read from a Meet or Teams address by this module's own textual rules (the
// scheme is optional; a port must be digits), not by a standard URL reader.
//
//   meeting_title_key("Weekly Sync | Microsoft Teams");                         // "weekly sync"
//   meeting_id_from_address(CallApp::Meet, "meet.google.com/abc-defg-hij");      // "abc-defg-hij"
#include <optional>
#include <string>
#include <string_view>

#include "api/types/enums.hpp"
#include "detect/apps.hpp"

namespace movrel_desktop_lib::detect::rules {

// "abc-defg-hij": three parts of 3, 4 and 3 lower-case ASCII letters.
bool is_meet_code(std::string_view text);

// The meeting's name: the title without browser decoration and the service's own suffix or "Meet -"
// prefix, trimmed and lower-cased; none for a program's idle title or an empty rest.
std::optional<std::string> meeting_title_key(std::string_view title);

// The Meet code, or the Teams meeting number, thread or "p" value, of an address whose host belongs
// to `app`'s service.
std::optional<std::string> meeting_id_from_address(api::types::CallApp app, std::string_view address);

// Whether the title, without its browser decoration, is a meeting title of the row: some call
// pattern matches and no idle pattern does. Callers pass a normalized title.
bool spec_matches_title(const apps::AppSpec& spec, std::string_view title);

}  // namespace movrel_desktop_lib::detect::rules

namespace movrel_desktop_lib::detect::rules {

// The first of the rows Google Meet, Microsoft Teams, Zoom and Webex whose meeting title this
// normalized title is; `spec_matches_title` over the table with the decoration stripped once.
const apps::AppSpec* title_service(std::string_view title);

}  // namespace movrel_desktop_lib::detect::rules
