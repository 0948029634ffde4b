#include "settings/apps.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace movrel_desktop_lib::settings {

using api::types::ExtraApp;
using api::types::Platform;

std::string_view known_app_name(detect::apps::KnownApp app) {
  using detect::apps::KnownApp;
  switch (app) {
    case KnownApp::Teams: return "Microsoft Teams";
    case KnownApp::Zoom: return "Zoom";
    case KnownApp::Webex: return "Webex";
    case KnownApp::Slack: return "Slack";
    case KnownApp::Browser: return "Browser";
  }
  return "";
}

std::vector<ExtraApp> set_known_app(std::vector<ExtraApp> list, Platform platform, detect::apps::KnownApp app,
                                    bool on) {
  const std::string id = "known:" + std::string(detect::apps::known_app::key(app));
  std::erase_if(list, [&](const ExtraApp& e) { return e.platform == platform && e.app_id == id; });
  if (!on) list.push_back(ExtraApp{platform, id, std::string(known_app_name(app)), false});
  return list;
}

std::vector<ExtraApp> set_other_app(std::vector<ExtraApp> list, Platform platform, std::string_view app_id,
                                    std::string_view name, bool on) {
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const ExtraApp& e) { return e.platform == platform && e.app_id == app_id; });
  if (it != list.end()) {
    it->on = on;
  } else {
    list.push_back(ExtraApp{platform, std::string(app_id), std::string(name), on});
  }
  return list;
}

namespace {

bool three_numbers(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

}  // namespace

std::optional<std::string> min_version_from(const base::json::Value& value, Platform platform) {
  const base::json::Value* text = &value;
  if (value.is_object()) {
    const auto it = value.find(platform == Platform::Mac ? "mac" : "windows");
    if (it == value.end()) return std::nullopt;
    text = &*it;
  }
  if (!text->is_string()) return std::nullopt;
  const std::string_view trimmed = base::text::trim(text->get_ref<const std::string&>());
  if (!three_numbers(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace movrel_desktop_lib::settings
