#include "locale/locale.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "locale/catalogue_data.hpp"
#include "platform/language/language.hpp"

namespace movrel_desktop_lib::locale {

namespace {

using Tree = nlohmann::ordered_json;

// Parses strictly: nlohmann keeps one of two equal keys without a word, so repeated keys are caught here.
Tree parse_catalogue(std::string_view text) {
  std::vector<std::vector<std::string>> open_objects;
  bool repeated = false;
  const auto watch = [&](int /*depth*/, Tree::parse_event_t event, Tree& parsed) {
    switch (event) {
      case Tree::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Tree::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Tree::parse_event_t::key: {
        auto& keys = open_objects.back();
        const auto& key = parsed.get_ref<const std::string&>();
        for (const auto& seen : keys) repeated = repeated || seen == key;
        keys.push_back(key);
        break;
      }
      default:
        break;
    }
    return true;
  };
  Tree tree = Tree::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (tree.is_discarded() || repeated) base::fatal("the locale file is JSON");
  return tree;
}

const std::string* find_text(const Tree& root, std::string_view key) {
  const Tree* node = &root;
  while (true) {
    const std::size_t dot = key.find('.');
    const std::string_view name = key.substr(0, dot);
    if (!node->is_object()) return nullptr;
    const auto it = node->find(name);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) break;
    key.remove_prefix(dot + 1);
  }
  return node->is_string() ? &node->get_ref<const std::string&>() : nullptr;
}

void replace_all(std::string& text, std::string_view pattern, std::string_view value) {
  if (pattern.empty()) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
    out.append(text, from, at - from);
    out.append(value);
    from = at + pattern.size();
  }
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

}  // namespace

Locale Locale::from_code(std::string_view code) {
  return Locale(base::text::ascii_lower(code.substr(0, 2)) == "ar" ? Ar : En);
}

Locale locale_from_list(std::string_view list_text) {
  if (!base::text::is_valid_utf8(list_text)) return Locale::En;
  const std::size_t open = list_text.find('"');
  if (open == std::string_view::npos) return Locale::En;
  std::string_view entry = list_text.substr(open + 1);
  entry = entry.substr(0, entry.find('"'));
  return Locale::from_code(base::text::trim(entry));
}

Locale read_system_locale(platform::language::LanguageSource& source) {
  const auto list = source.read_list();
  return list ? locale_from_list(*list) : Locale(Locale::En);
}

Locale OnceLocale::get() {
  std::call_once(once_, [this] { value_ = read_system_locale(*source_); });
  return *value_;
}

Locale system_locale() {
  // Asked from exit paths too: never destroyed.
  static auto* locale = new OnceLocale(std::make_shared<platform::language::EnvLanguageSource>());
  return locale->get();
}

const nlohmann::ordered_json& tree(Locale locale) {
  if (locale == Locale::Ar) {
    static const Tree arabic = parse_catalogue(data::arabic());
    return arabic;
  }
  static const Tree english = parse_catalogue(data::english());
  return english;
}

std::string t(Locale locale, std::string_view key, std::span<const Arg> args) {
  const std::string* found = find_text(tree(locale), key);
  if (found == nullptr && locale != Locale::En) found = find_text(tree(Locale::En), key);
  std::string text = found != nullptr ? *found : std::string(key);
  replace_all(text, "{productName}", kProductName);
  for (const Arg& arg : args) {
    const std::string pattern = "{" + std::string(arg.name) + "}";
    replace_all(text, pattern, arg.value);
  }
  return text;
}

std::string t(Locale locale, std::string_view key, std::initializer_list<Arg> args) {
  return t(locale, key, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace movrel_desktop_lib::locale
