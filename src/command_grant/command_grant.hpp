#pragma once
// Which window-shell commands a page may have carried out. Shell commands are keyed
// "plugin:<module>|<command>"; the program's own commands are bare names and are not governed by
// the grant. Pages of any origin but the app's own can invoke nothing at all.
//
//   const auto a = command_grant::Authority::built_in();
//   a.decide("plugin:window|start_dragging", "badge", true);  // Verdict::ShellCommand
//   a.decide("plugin:window|hide", "badge", true);            // Verdict::Refused
//   a.decide("get_snapshot", "tray", false);                  // Verdict::Refused (foreign page)
//
// The shell carries out exactly four of its commands for the pages (subscribe, drop a
// subscription, ask visibility, start a drag): everything else a page could ask of the shell
// (emitting events as another window, opening developer tools, reading paths) is refused.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::command_grant {

inline constexpr std::string_view kListen = "plugin:event|listen";
inline constexpr std::string_view kUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kIsVisible = "plugin:window|is_visible";
inline constexpr std::string_view kStartDragging = "plugin:window|start_dragging";

enum class ExecutionContext { Local };

struct AccessEntry {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // plain labels, matched exactly
  std::vector<std::string> webviews;  // none
  bool operator==(const AccessEntry&) const = default;
};

// The resolved grant that is consulted on every invocation.
struct ResolvedGrant {
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;  // none
  bool app_permissions = false;  // the program defines no permission set of its own
};

enum class Verdict {
  ShellCommand,    // the shell carries out its own command
  ProgramCommand,  // hand it to the program's dispatcher
  Refused,
};

class Authority {
 public:
  explicit Authority(ResolvedGrant grant) : grant_(std::move(grant)) {}
  // The grant this program is built with.
  static Authority built_in();

  // `own_origin`: the invoking page is on the app's own origin (shell_config::is_app_origin).
  Verdict decide(std::string_view command, std::string_view window_label, bool own_origin) const;

  const ResolvedGrant& grant() const { return grant_; }

 private:
  ResolvedGrant grant_;
};

// The refusal text a page's invocation fails with.
std::string refusal_text(std::string_view command, std::string_view window_label);

}  // namespace movrel_desktop_lib::command_grant
