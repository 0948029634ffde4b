#include "platform/language/language.hpp"

#include <cstdlib>
#include <vector>

namespace movrel_desktop_lib::platform::language {

namespace {

std::optional<std::string> process_getenv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> tags_of(std::string_view list) {
  std::vector<std::string> tags;
  while (true) {
    const std::size_t colon = list.find(':');
    if (auto tag = posix_to_tag(list.substr(0, colon))) tags.push_back(std::move(*tag));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return tags;
}

}  // namespace

EnvLanguageSource::EnvLanguageSource(Getenv getenv) : getenv_(getenv ? std::move(getenv) : Getenv(process_getenv)) {}

std::optional<std::string> EnvLanguageSource::read_list() {
  std::vector<std::string> tags;
  if (auto language = getenv_("LANGUAGE")) tags = tags_of(*language);
  if (tags.empty()) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const auto value = getenv_(name);
      if (!value || value->empty()) continue;
      // The first one set decides, as for the C library: a "C" here means no language.
      if (auto tag = posix_to_tag(*value)) tags.push_back(std::move(*tag));
      break;
    }
  }
  return format_list(tags);
}

std::optional<std::string> posix_to_tag(std::string_view name) {
  name = name.substr(0, name.find('@'));
  name = name.substr(0, name.find('.'));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '_') {
      c = '-';
    } else if (!alnum && c != '-') {
      return std::nullopt;
    }
  }
  return tag;
}

std::string format_list(std::span<const std::string> tags) {
  std::string out = "(\n";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    out += "    \"";
    out += tags[i];
    out += i + 1 < tags.size() ? "\",\n" : "\"\n";
  }
  out += ")\n";
  return out;
}

}  // namespace movrel_desktop_lib::platform::language
