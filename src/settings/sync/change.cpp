#include "settings/sync/change.hpp"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace movrel_desktop_lib::settings::sync {

namespace {

using base::json::Value;
using Failure = std::unexpected<std::string>;

// How the reader names a value of the wrong kind.
std::string unexpected_text(const Value& v) {
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_number()) return fmt::format("integer `{}`", v.dump());
  if (v.is_null()) return "null";
  if (v.is_array()) return "sequence";
  return "map";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_text(v), expected);
}

// "`a`, `b`, `c`", or "`a` or `b`" for two.
std::string one_of(const std::vector<std::string_view>& names) {
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return out;
}

std::expected<const Value*, std::string> field(const Value& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) return Failure(fmt::format("missing field `{}`", name));
  return &*it;
}

std::expected<bool, std::string> read_bool(const Value& object, std::string_view name) {
  auto v = field(object, name);
  if (!v) return Failure(v.error());
  if (!(*v)->is_boolean()) return Failure(invalid_type(**v, "a boolean"));
  return (*v)->get<bool>();
}

std::expected<std::string, std::string> read_text(const Value& object, std::string_view name) {
  auto v = field(object, name);
  if (!v) return Failure(v.error());
  if (!(*v)->is_string()) return Failure(invalid_type(**v, "a string"));
  return (*v)->get<std::string>();
}

// The index of the variant named by the field's text among `names`.
std::expected<std::size_t, std::string> read_variant(const Value& object, std::string_view name,
                                                     const std::vector<std::string_view>& names) {
  auto v = field(object, name);
  if (!v) return Failure(v.error());
  if (!(*v)->is_string()) return Failure(invalid_type(**v, "variant identifier"));
  const auto& text = (*v)->get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return Failure(fmt::format("unknown variant `{}`, expected {}", text, one_of(names)));
}

const std::vector<std::string_view> kKinds = {"record_mode", "known_app", "language", "other_app"};
const std::vector<std::string_view> kModes = {"auto", "ask", "manual"};
const std::vector<std::string_view> kApps = {"teams", "zoom", "webex", "slack", "browser"};
const std::vector<std::string_view> kLanguages = {"ar", "en"};

}  // namespace

std::expected<SettingsChange, std::string> SettingsChange::read(const Value& value) {
  if (!value.is_object()) return Failure(invalid_type(value, "internally tagged enum SettingsChange"));
  const auto kind = read_variant(value, "kind", kKinds);
  if (!kind) return Failure(kind.error());
  SettingsChange c;
  c.kind = static_cast<Kind>(*kind);
  switch (c.kind) {
    case Kind::RecordMode: {
      const auto mode = read_variant(value, "mode", kModes);
      if (!mode) return Failure(mode.error());
      c.mode = static_cast<api::types::RecordMode>(*mode);
      return c;
    }
    case Kind::KnownApp: {
      const auto app = read_variant(value, "app", kApps);
      if (!app) return Failure(app.error());
      const auto on = read_bool(value, "on");
      if (!on) return Failure(on.error());
      c.app = static_cast<detect::apps::KnownApp>(*app);  // kApps is in the enumeration's order
      c.on = *on;
      return c;
    }
    case Kind::Language: {
      const auto language = read_variant(value, "language", kLanguages);
      if (!language) return Failure(language.error());
      c.language = *language == 0 ? api::types::Language::Ar : api::types::Language::En;
      return c;
    }
    case Kind::OtherApp: {
      auto app_id = read_text(value, "appId");
      if (!app_id) return Failure(app_id.error());
      auto name = read_text(value, "name");
      if (!name) return Failure(name.error());
      const auto on = read_bool(value, "on");
      if (!on) return Failure(on.error());
      c.app_id = std::move(*app_id);
      c.name = std::move(*name);
      c.on = *on;
      return c;
    }
  }
  return Failure(invalid_type(value, "internally tagged enum SettingsChange"));
}

std::expected<SettingsChange, std::string> SettingsChange::from_command(std::string_view arguments) {
  // The reader refuses a repeated key anywhere ("duplicate field `on`").
  const auto parsed = base::json::parse(arguments);
  if (!parsed) return Failure(parsed.error().message());
  if (!parsed->is_object()) return Failure(invalid_type(*parsed, "a map"));
  const auto change = parsed->find("change");
  if (change == parsed->end()) return Failure("missing field `change`");
  return read(*change);
}

}  // namespace movrel_desktop_lib::settings::sync
