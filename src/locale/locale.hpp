#pragma once
// The language of the texts people see, chosen once per process from the user's language list,
// and the English and Arabic message catalogue looked up by dotted keys ("tray.status.recording").
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace movrel_desktop_lib::platform::language {
class LanguageSource;
}

namespace movrel_desktop_lib::locale {

// What every {productName} in a text becomes; no text spells it itself.
inline constexpr std::string_view kProductName = "Movrel";

// The language of the texts, En first. Not the wire language of the service, which lists Arabic first.
class Locale {
 public:
  enum Value : std::uint8_t { En = 0, Ar = 1 };

  constexpr Locale(Value value = En) : value_(value) {}  // NOLINT: a Locale is its value
  constexpr operator Value() const { return value_; }    // NOLINT: switch and == on Locale::Ar

  // Ar for a code whose first two bytes are "ar" in any ASCII case ("AR", "Ar-Latn", "arz");
  // En for every other code, the empty one included.
  static Locale from_code(std::string_view code);

  // "en" or "ar", also the JSON form.
  std::string_view code() const { return value_ == Ar ? "ar" : "en"; }

 private:
  Value value_;
};

// The JSON writer: "en" / "ar", also for a bare Locale::Ar (which would otherwise be written as 1).
template <class BasicJson>
void to_json(BasicJson& json, Locale locale) {
  json = std::string(locale.code());
}
template <class BasicJson>
void to_json(BasicJson& json, Locale::Value value) {
  to_json(json, Locale(value));
}

// The language named by the first double-quoted entry of a language list (the text form of
// platform::language): En when there is none or the text is not valid UTF-8. An entry without a
// closing quote runs to the end of the text; bare entries are passed over.
Locale locale_from_list(std::string_view list_text);

// Asks the source once: En when it cannot answer.
Locale read_system_locale(platform::language::LanguageSource& source);

// A language asked of its source on the first call only, the same value ever after.
class OnceLocale {
 public:
  explicit OnceLocale(std::shared_ptr<platform::language::LanguageSource> source) : source_(std::move(source)) {}
  Locale get();

 private:
  std::once_flag once_;
  std::shared_ptr<platform::language::LanguageSource> source_;
  std::optional<Locale> value_;
};

// The process-wide language, from the environment: read on the first call, the same value for the
// life of the process.
Locale system_locale();

// One language's catalogue, parsed on first use and kept for the life of the process.
// A catalogue that is not valid JSON (or repeats a key) stops the program: "the locale file is JSON".
const nlohmann::ordered_json& tree(Locale locale);

struct Arg {
  std::string_view name;
  std::string_view value;
};

// The text of `key` in `locale` (else in English, else the key itself) with every {productName}
// filled in, then each argument's {name} replaced by its value, in the order given; a value is
// inserted as it is and only later arguments look at it. Never fails.
std::string t(Locale locale, std::string_view key, std::span<const Arg> args = {});
std::string t(Locale locale, std::string_view key, std::initializer_list<Arg> args);

}  // namespace movrel_desktop_lib::locale
