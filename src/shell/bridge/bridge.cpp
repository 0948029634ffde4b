#include "shell/bridge/bridge.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "shell_config/shell_config.hpp"

namespace movrel_desktop_lib::shell::bridge {

namespace json = base::json;

namespace {

// Event names as the pages use them: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

struct Message {
  std::string cmd;
  json::Value args;
};

Message read_message(const json::Value& v) {
  json::Object o(v, "struct Message");
  Message m{o.req<std::string>("cmd"), json::Value::object()};
  if (const json::Value* args = o.find("args")) m.args = *args;
  return m;
}

}  // namespace

void PageBridge::handle(std::string_view label, std::string_view page_uri, std::string_view message, Reply reply) {
  auto parsed = json::read(message, read_message);
  if (!parsed) return reply.fail("invalid message: " + parsed.error().message());
  // A page of any other origin is refused everything, the program's own commands included.
  switch (hooks_.authority.decide(parsed->cmd, label, shell_config::is_app_origin(page_uri))) {
    case command_grant::Verdict::Refused: return reply.fail(command_grant::refusal_text(parsed->cmd, label));
    case command_grant::Verdict::ShellCommand: return shell_command(label, parsed->cmd, parsed->args, reply);
    case command_grant::Verdict::ProgramCommand: break;
  }
  Invocation call{parsed->cmd, json::dump(parsed->args), std::string(label), std::move(reply)};
  if (handler_ && handler_(call)) return;
  call.reply.fail("Command " + call.name + " not found");
}

void PageBridge::shell_command(std::string_view label, const std::string& cmd, const Json& args, Reply& reply) {
  auto& subs = subscriptions_[std::string(label)];
  auto run = [&]() -> Result<json::Value> {
    if (cmd == "plugin:event|listen") {
      const auto [event, id] = json::read_value(args, [](const json::Value& v) {
        json::Object o(v, "struct ListenArgs");
        return std::pair{o.req<std::string>("event"), o.req<std::uint64_t>("handler")};
      }).value_or(std::pair{std::string(), std::uint64_t{0}});
      if (!valid_event_name(event)) return std::unexpected(ShellError{ShellError::Kind::Platform, "invalid listen arguments"});
      subs.emplace_back(event, id);
      return json::Value(id);
    }
    if (cmd == "plugin:event|unlisten") {
      const auto [event, id] = json::read_value(args, [](const json::Value& v) {
        json::Object o(v, "struct UnlistenArgs");
        return std::pair{o.req<std::string>("event"), o.req<std::uint64_t>("eventId")};
      }).value_or(std::pair{std::string(), std::uint64_t{0}});
      std::erase(subs, std::pair{event, id});
      return json::Value(nullptr);
    }
    if (cmd == "plugin:window|is_visible") {
      auto visible = hooks_.is_visible(label);
      if (!visible) return std::unexpected(visible.error());
      return json::Value(*visible);
    }
    if (cmd == "plugin:window|start_dragging") {
      auto dragged = hooks_.start_dragging(label);
      if (!dragged) return std::unexpected(dragged.error());
      return json::Value(nullptr);
    }
    return std::unexpected(ShellError{ShellError::Kind::Platform, "Command " + cmd + " not found"});
  };
  auto answer = run();
  if (answer) return reply.ok(*answer);
  reply.fail(answer.error().message());
}

std::vector<std::uint64_t> PageBridge::subscribers(std::string_view label, std::string_view event) const {
  std::vector<std::uint64_t> ids;
  auto it = subscriptions_.find(label);
  if (it == subscriptions_.end()) return ids;
  for (const auto& [name, id] : it->second) {
    if (name == event) ids.push_back(id);
  }
  return ids;
}

std::string PageBridge::label_script(std::string_view label) {
  return "window.__MOVREL_LABEL__ = " + json::dump(json::Value(std::string(label))) + ";";
}

std::string PageBridge::event_message(std::string_view event, std::uint64_t id, std::string_view payload_json) {
  // The payload is written once per event, not once per window and subscription.
  return R"({"event":)" + json::dump(json::Value(std::string(event))) + R"(,"id":)" + std::to_string(id) +
         R"(,"payload":)" + std::string(payload_json) + "}";
}

std::string PageBridge::envelope_ok(std::string_view value_json) {
  // value_json comes from our JSON writer (Reply::ok), so it is one whole JSON value.
  return R"({"ok":true,"value":)" + std::string(value_json) + "}";
}

std::string PageBridge::envelope_error(std::string_view text) {
  json::Value e = json::Value::object();
  e["ok"] = false;
  e["error"] = std::string(text);
  return json::dump(e);
}

}  // namespace movrel_desktop_lib::shell::bridge
