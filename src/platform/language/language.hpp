#pragma once
// Where the user's preferred languages come from. The answer keeps the text form of the system's
// list, one entry a line between parentheses, each entry quoted:
//   (
//       "ar-EG",
//       "en"
//   )
// so that one reader serves the platform's own list and this stand-in alike.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::platform::language {

class LanguageSource {
 public:
  virtual ~LanguageSource() = default;
  // The list's text, or none when the system could not be asked at all.
  virtual std::optional<std::string> read_list() = 0;
};

// Linux: the languages of LANGUAGE (a colon list), else of the first of LC_ALL, LC_MESSAGES and
// LANG that names one. POSIX names become language tags ("ar_EG.UTF-8" → "ar-EG"); "C" and "POSIX"
// name none. With nothing set the list is empty.
class EnvLanguageSource final : public LanguageSource {
 public:
  using Getenv = std::function<std::optional<std::string>(const char* name)>;
  // Without a getter it reads the process environment.
  explicit EnvLanguageSource(Getenv getenv = {});
  std::optional<std::string> read_list() override;

 private:
  Getenv getenv_;
};

// A scripted answer, for tests and simulated runs; counts how often it was asked.
class SimLanguageSource final : public LanguageSource {
 public:
  explicit SimLanguageSource(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> read_list() override {
    ++calls_;
    return answer_;
  }
  int calls() const { return calls_; }

 private:
  std::optional<std::string> answer_;
  int calls_ = 0;
};

// "ar_EG.UTF-8" → "ar-EG", "en_US@euro" → "en-US", "fr" → "fr"; "C", "POSIX", "C.UTF-8", "" and
// names with anything but ASCII letters, digits, '_' and '-' before the codeset → none.
std::optional<std::string> posix_to_tag(std::string_view posix_name);

// The list's text for these tags.
std::string format_list(std::span<const std::string> tags);

}  // namespace movrel_desktop_lib::platform::language
