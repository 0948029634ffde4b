#pragma once
// The page side of the shell, the same for every shell: what a page's message means, who may send
// it, the shell's own commands, the pages' event subscriptions, and the scripts that carry events
// and the window label into a page. Used on the shell's main thread only.
//
// The wire, as the page library speaks it:
// - at document start the page finds its window's label in `window.__MOVREL_LABEL__`;
// - a command is `webkit.messageHandlers.movrel.postMessage(JSON.stringify({cmd, args}))`, whose
//   promise resolves with JSON text `{"ok":true,"value":…}` or `{"ok":false,"error":"text"}`
//   (JSON text, because key order does not survive the message channel as objects);
// - the shell's own commands are "plugin:event|listen" {event, handler} (answers the handler id),
//   "plugin:event|unlisten" {event, eventId}, "plugin:window|is_visible" and
//   "plugin:window|start_dragging", for the page's own window;
// - an event reaches a subscription as the JSON text `{"event":…,"id":…,"payload":…}`, handed as
//   the argument `message` to one fixed function body, kEventFunction: the page's engine compiles
//   that body once, however many events follow.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_grant/command_grant.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell::bridge {

// Every window loads this page of the app's own origin.
inline constexpr std::string_view kPageUrl = "app://localhost/index.html";
inline constexpr std::string_view kMessageHandler = "movrel";
// The body every event is delivered through, with the message text as its argument `message`.
inline constexpr std::string_view kEventFunction = "window.__movrelEvent?.(JSON.parse(message));";

class PageBridge {
 public:
  struct Hooks {
    // Decides every invocation: the page's origin, the command and the window.
    command_grant::Authority authority;
    std::function<Result<bool>(std::string_view label)> is_visible;
    std::function<Result<void>(std::string_view label)> start_dragging;
  };
  explicit PageBridge(Hooks hooks) : hooks_(std::move(hooks)) {}

  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // One message from the page in window `label`, whose current address is `page_uri`. Answers
  // `reply` at once, or later when a command handler took it.
  void handle(std::string_view label, std::string_view page_uri, std::string_view message, Reply reply);

  // The handler ids of window `label`'s subscriptions to `event`, in subscription order.
  std::vector<std::uint64_t> subscribers(std::string_view label, std::string_view event) const;

  static std::string label_script(std::string_view label);
  // `payload_json` is one whole JSON value from our writer.
  static std::string event_message(std::string_view event, std::uint64_t id, std::string_view payload_json);
  static std::string envelope_ok(std::string_view value_json);
  static std::string envelope_error(std::string_view text);

 private:
  void shell_command(std::string_view label, const std::string& cmd, const Json& args, Reply& reply);

  Hooks hooks_;
  CommandHandler handler_;
  // label → (event, handler id), in subscription order
  std::map<std::string, std::vector<std::pair<std::string, std::uint64_t>>, std::less<>> subscriptions_;
};

}  // namespace movrel_desktop_lib::shell::bridge
