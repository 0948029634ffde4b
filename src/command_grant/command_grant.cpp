#include "command_grant/command_grant.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace movrel_desktop_lib::command_grant {

namespace {

// The six windows, as the shell configuration lists them.
const std::vector<std::string>& window_labels() {
  static const std::vector<std::string> kLabels{"tray", "sign-in", "first-run", "settings", "ask", "badge"};
  return kLabels;
}

bool matches(const AccessEntry& e, std::string_view label) {
  return e.context == ExecutionContext::Local &&
         std::ranges::find(e.windows, label) != e.windows.end();
}

}  // namespace

Authority Authority::built_in() {
  ResolvedGrant g;
  for (const auto key : std::array{kListen, kUnlisten, kIsVisible, kStartDragging}) {
    g.allowed.emplace(std::string(key), std::vector{AccessEntry{ExecutionContext::Local, window_labels(), {}}});
  }
  return Authority(std::move(g));
}

Verdict Authority::decide(std::string_view command, std::string_view window_label, bool own_origin) const {
  if (!own_origin) return Verdict::Refused;
  if (!command.starts_with("plugin:")) return Verdict::ProgramCommand;
  const auto denied = grant_.denied.find(command);
  if (denied != grant_.denied.end() &&
      std::ranges::any_of(denied->second, [&](const AccessEntry& e) { return matches(e, window_label); })) {
    return Verdict::Refused;
  }
  const auto it = grant_.allowed.find(command);
  if (it == grant_.allowed.end()) return Verdict::Refused;
  const bool ok = std::ranges::any_of(it->second, [&](const AccessEntry& e) { return matches(e, window_label); });
  return ok ? Verdict::ShellCommand : Verdict::Refused;
}

std::string refusal_text(std::string_view command, std::string_view window_label) {
  return fmt::format("{} not allowed on window \"{}\"", command, window_label);
}

}  // namespace movrel_desktop_lib::command_grant
