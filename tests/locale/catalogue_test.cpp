// The two catalogues must stay twins: same keys in the same order, same placeholders, texts only.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "locale/locale.hpp"

namespace {

using movrel_desktop_lib::locale::Locale;
using movrel_desktop_lib::locale::tree;

struct Leaf {
  std::string key;
  const nlohmann::ordered_json* value;
};

void flatten(const nlohmann::ordered_json& node, const std::string& prefix, std::vector<Leaf>& out) {
  for (const auto& [name, child] : node.items()) {
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    if (child.is_object()) {
      flatten(child, key, out);
    } else {
      out.push_back({key, &child});
    }
  }
}

std::vector<Leaf> leaves(Locale locale) {
  std::vector<Leaf> out;
  flatten(tree(locale), "", out);
  return out;
}

std::set<std::string> placeholders(const std::string& text) {
  static const std::regex pattern(R"(\{([^{}]*)\})");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

TEST(Catalogue, BothLanguagesHaveTheSameKeysInTheSameOrder) {
  const auto en = leaves(Locale::En);
  const auto ar = leaves(Locale::Ar);
  ASSERT_EQ(en.size(), ar.size());
  for (std::size_t i = 0; i < en.size(); ++i) ASSERT_EQ(en[i].key, ar[i].key) << "at position " << i;

  // The sections and their sizes are what the web views and the native code were written against.
  std::vector<std::pair<std::string, int>> sections;
  for (const auto& leaf : en) {
    const std::string top = leaf.key.substr(0, leaf.key.find('.'));
    if (sections.empty() || sections.back().first != top) sections.emplace_back(top, 0);
    ++sections.back().second;
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"tray", 105}, {"windows", 72}, {"auth", 4}, {"settings", 137}, {"ask", 5}, {"badge", 1}, {"startup", 5}};
  EXPECT_EQ(sections, expected);
}

TEST(Catalogue, EveryEntryIsANonEmptyTextWithTheSamePlaceholdersInBothLanguages) {
  const std::set<std::string> known = {"productName", "time", "app", "sent", "total", "duration", "to",
                                       "version", "count", "email", "size", "track", "hours", "minutes",
                                       "name", "workspace", "pane", "list", "percent", "from", "model",
                                       "detail", "folders", "folder", "build", "url"};
  const auto en = leaves(Locale::En);
  const auto ar = leaves(Locale::Ar);
  ASSERT_EQ(en.size(), ar.size());
  for (std::size_t i = 0; i < en.size(); ++i) {
    const std::string& key = en[i].key;
    const auto depth = std::count(key.begin(), key.end(), '.') + 1;
    EXPECT_TRUE(depth >= 2 && depth <= 5) << key;
    ASSERT_TRUE(en[i].value->is_string()) << key;
    ASSERT_TRUE(ar[i].value->is_string()) << key;
    const auto& en_text = en[i].value->get_ref<const std::string&>();
    const auto& ar_text = ar[i].value->get_ref<const std::string&>();
    EXPECT_FALSE(en_text.empty()) << key;
    EXPECT_FALSE(ar_text.empty()) << key;
    EXPECT_EQ(placeholders(en_text), placeholders(ar_text)) << key;
    for (const auto& name : placeholders(en_text)) EXPECT_TRUE(known.contains(name)) << key << ": {" << name << "}";
    // The product's name comes only from {productName}.
    EXPECT_EQ(en_text.find(std::string(movrel_desktop_lib::locale::kProductName)), std::string::npos) << key;
    EXPECT_EQ(ar_text.find(std::string(movrel_desktop_lib::locale::kProductName)), std::string::npos) << key;
  }
}

TEST(Catalogue, NativeTextsReadExactly) {
  namespace l = movrel_desktop_lib::locale;
  struct Case {
    const char* key;
    const char* en;
    const char* ar;
  };
  const Case cases[] = {
      {"tray.tooltip", "Movrel", "Movrel"},
      {"tray.tooltipAttention", "Movrel: needs attention", "Movrel: يحتاج إلى انتباهك"},
      {"auth.callback.done", "You are signed in. You can close this tab and go back to Movrel.",
       "تم تسجيل الدخول. يمكنك إغلاق هذه الصفحة والعودة إلى Movrel."},
      {"auth.callback.cancelled", "Sign-in was cancelled. You can close this tab.",
       "أُلغي تسجيل الدخول. يمكنك إغلاق هذه الصفحة."},
      {"auth.callback.invalid", "This sign-in link is not valid. Go back to Movrel and try again.",
       "رابط تسجيل الدخول هذا غير صالح. ارجع إلى Movrel وحاول مجددًا."},
      {"auth.callback.failed", "Sign-in did not finish. You can close this tab and try again.",
       "لم يكتمل تسجيل الدخول. يمكنك إغلاق هذه الصفحة والمحاولة مجددًا."},
      {"startup.failedTitle", "Movrel could not start", "تعذّر تشغيل Movrel"},
      {"startup.failedPlain", "Movrel could not start.", "تعذّر تشغيل Movrel."},
      {"startup.failedBody", "Movrel could not start its window.", "تعذّر على Movrel فتح نافذته."},
      {"startup.failedMac", "Restarting the computer and opening Movrel again usually fixes this.",
       "غالبًا ما تحلّ المشكلةَ إعادةُ تشغيل الحاسوب ثم فتحُ Movrel مجددًا."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(l::t(Locale::En, c.key), c.en) << c.key;
    EXPECT_EQ(l::t(Locale::Ar, c.key), c.ar) << c.key;
  }
  EXPECT_EQ(l::t(Locale::Ar, "tray.tooltipPaused", {{"time", "12:34"}}), "Movrel: متوقف مؤقتًا 12:34");
}

}  // namespace
