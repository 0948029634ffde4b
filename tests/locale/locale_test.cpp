#include "locale/locale.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/language/language.hpp"

namespace {

namespace l = movrel_desktop_lib::locale;
namespace lang = movrel_desktop_lib::platform::language;
using l::Locale;

TEST(LocaleCode, OnlyCodesStartingWithArAreArabic) {
  for (const char* code : {"ar", "AR", "Ar-Latn", "arz", "ar-EG", "aR_SA"}) EXPECT_EQ(Locale::from_code(code), Locale::Ar) << code;
  for (const char* code : {"", "a", "fr", "en-GB", " ar", "ع"}) EXPECT_EQ(Locale::from_code(code), Locale::En) << code;
}

TEST(LocaleCode, WritesAsItsCodeInJson) {
  EXPECT_EQ(nlohmann::json(Locale::Ar).dump(), "\"ar\"");
  EXPECT_EQ(nlohmann::ordered_json(Locale(Locale::En)).dump(), "\"en\"");
  EXPECT_EQ(static_cast<int>(Locale::En), 0);
  EXPECT_EQ(static_cast<int>(Locale::Ar), 1);
}

TEST(LanguageList, FirstQuotedEntryDecides) {
  struct Case {
    std::string list;
    Locale expected;
  };
  const Case cases[] = {
      {"(\n    \"ar-SA\",\n    \"en-US\"\n)\n", Locale::Ar},
      {"(\n    \"en-GB\",\n    \"ar\"\n)\n", Locale::En},
      {"(\n    en,\n    \"ar-EG\"\n)\n", Locale::Ar},  // a bare entry is passed over
      {"(\n    \"  ar-EG\n", Locale::Ar},              // no closing quote: the rest, trimmed
      {"(\n    \"\u00A0ar\u2003\"\n)", Locale::Ar},     // Unicode white space trimmed
      {"(\n    en,\n    ar\n)\n", Locale::En},         // no quote at all
      {"", Locale::En},
      {"(\n    \"ar\xFF\"\n)", Locale::En},             // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(l::locale_from_list(c.list), c.expected) << testing::PrintToString(c.list);
}

TEST(LanguageList, ASourceThatCannotAnswerMeansEnglish) {
  lang::SimLanguageSource missing(std::nullopt);
  EXPECT_EQ(l::read_system_locale(missing), Locale::En);
  lang::SimLanguageSource arabic(std::string("(\n    \"ar-EG\"\n)\n"));
  EXPECT_EQ(l::read_system_locale(arabic), Locale::Ar);
}

TEST(LanguageList, SystemLanguageIsAskedOnce) {
  auto source = std::make_shared<lang::SimLanguageSource>(std::string("(\n    \"ar\"\n)\n"));
  l::OnceLocale locale(source);
  EXPECT_EQ(locale.get(), Locale::Ar);
  EXPECT_EQ(locale.get(), Locale::Ar);
  EXPECT_EQ(source->calls(), 1);
}

TEST(LanguageEnvironment, PosixNamesBecomeTheQuotedList) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string list;
  };
  const Case cases[] = {
      {{{"LANGUAGE", "ar:en"}}, "(\n    \"ar\",\n    \"en\"\n)\n"},
      {{{"LANG", "ar_EG.UTF-8"}}, "(\n    \"ar-EG\"\n)\n"},
      {{{"LANGUAGE", ""}, {"LANG", "en_US.UTF-8"}}, "(\n    \"en-US\"\n)\n"},
      {{{"LANGUAGE", "C:ar_SA"}, {"LANG", "en_US"}}, "(\n    \"ar-SA\"\n)\n"},
      {{{"LC_ALL", "ar_SA.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "(\n    \"ar-SA\"\n)\n"},
      {{{"LC_MESSAGES", "ar_JO"}, {"LANG", "en_US"}}, "(\n    \"ar-JO\"\n)\n"},
      {{{"LC_ALL", "C"}, {"LANG", "ar_EG"}}, "(\n)\n"},  // the first one set decides
      {{{"LANG", "sr_RS.UTF-8@latin"}}, "(\n    \"sr-RS\"\n)\n"},
      {{{"LANG", "ar\"x"}}, "(\n)\n"},  // cannot break out of its quotes
      {{}, "(\n)\n"},
  };
  for (const auto& c : cases) {
    lang::EnvLanguageSource source([&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(source.read_list(), c.list) << testing::PrintToString(c.env);
  }
}

TEST(Lookup, FillsProductNameThenArgumentsInOrder) {
  struct Case {
    Locale locale;
    std::string key;
    std::vector<l::Arg> args;
    std::string expected;
  };
  const Case cases[] = {
      {Locale::Ar, "tray.tooltip", {}, "Movrel"},
      {Locale::En, "tray.tooltipRecording", {{"time", "1:02:03"}}, "Movrel: Recording 1:02:03"},
      {Locale::En, "tray.tooltipRecording", {}, "Movrel: Recording {time}"},
      {Locale::En, "tray.tooltipRecording", {{"productName", "Other"}, {"time", "5:00"}}, "Movrel: Recording 5:00"},
      // An inserted value is not searched for {productName} ...
      {Locale::En, "tray.tooltipRecording", {{"time", "{productName}"}}, "Movrel: Recording {productName}"},
      // ... but later arguments do work on it.
      {Locale::En, "tray.status.sending", {{"sent", "{total}"}, {"total", "9"}}, "Sending 9 of 9 pieces"},
      {Locale::En, "tray.status.sending", {{"unused", "x"}}, "Sending {sent} of {total} pieces"},
      {Locale::En, "windows.firstRun.who", {{"name", "Huda"}, {"workspace", "Acme"}}, "Huda · Acme"},
      // Sections and unknown keys give the key back.
      {Locale::En, "tray.status", {}, "tray.status"},
      {Locale::Ar, "tray.status", {}, "tray.status"},
      {Locale::Ar, "no.such.key", {{"time", "1"}}, "no.such.key"},
      {Locale::En, "tray..tooltip", {}, "tray..tooltip"},
      {Locale::En, "tray.tooltip.", {}, "tray.tooltip."},
      {Locale::En, "", {}, ""},
      {Locale::En, "tray.tooltip.deeper", {}, "tray.tooltip.deeper"},
  };
  for (const auto& c : cases) EXPECT_EQ(l::t(c.locale, c.key, c.args), c.expected) << c.key;
}

TEST(Lookup, ArabicReadsItsOwnCatalogue) {
  EXPECT_EQ(l::t(Locale::Ar, "tray.tooltipRecording", {{"time", "1:02:03"}}), "Movrel: جارٍ التسجيل 1:02:03");
  EXPECT_EQ(l::t(Locale::Ar, "settings.version", {{"version", "1.0.8"}, {"build", "42"}}), "الإصدار 1.0.8 (42)");
}

}  // namespace
