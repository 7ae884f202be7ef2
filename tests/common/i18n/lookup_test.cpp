#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/i18n/translations.hpp"
#include "support.hpp"

namespace corvane::i18n {
namespace {

using test::row;

TEST(I18nLookup, LanguageRules) {
  test::FixtureSeed seed({}, {});
  Translations t(seed.builtin());
  t.replace({row("k.both", "中", "En"), row("k.blank.en", "中", "  \u3000"), row("k.no.zh", "", "Only English"),
             row("k.none", "", ""), row(" ", "空", "blank"), row("k.twice", "一", "one"), row("k.twice", "二", "two"),
             row("k.untrimmed", " 中 ", " En ")});
  struct Case {
    std::string key;
    std::string zh;
    std::string en;
  };
  const Case cases[] = {
      {"k.both", "中", "En"},
      {"k.blank.en", "中", "中"},       // blank en falls back to zh
      {"k.no.zh", "", "Only English"},  // no fallback to en in Chinese
      {"k.none", "", ""},
      {"k.twice", "二", "two"},         // the later row wins
      {"k.untrimmed", " 中 ", " En "},  // texts come back untrimmed
      {"missing.key", "missing.key", "missing.key"},
      {" k.both", " k.both", " k.both"},  // exact match, no trimming of the key
      {" ", " ", " "},                    // blank keys are dropped
  };
  for (const Case& c : cases) {
    t.set_english(false);
    EXPECT_EQ(t.translate(c.key), c.zh) << c.key;
    t.set_english(true);
    EXPECT_EQ(t.translate(c.key), c.en) << c.key;
  }
  EXPECT_EQ(t.translate_with_params("missing.{err}", {{"err", "x"}}), "missing.x");
  EXPECT_EQ(t.rows().size(), 6u);
}

TEST(I18nLookup, ParamsFillTheCurrentLanguage) {
  test::FixtureSeed seed({}, {});
  Translations t(seed.builtin());
  t.replace({row("backend.sender.sendFailedNamed", "「{name}」发送失败：{err}", "Failed to send \"{name}\": {err}")});
  EXPECT_EQ(t.translate_with_params("backend.sender.sendFailedNamed", {{"name", "a.txt"}, {"err", "超时"}}),
            "「a.txt」发送失败：超时");
  t.set_english(true);
  const std::vector<TranslationParam> params{{"name", "a.txt"}, {"err", "timeout"}};
  EXPECT_EQ(t.translate_with_params("backend.sender.sendFailedNamed", params), "Failed to send \"a.txt\": timeout");
}

TEST(I18nLookup, AnEmptyCacheLoadsTheBuiltinWorkbook) {
  test::FixtureSeed seed({row("app.name", "内置", "Builtin", "app")}, {row("extra.key", "额外", "Extra", "extra")});
  Translations t(seed.builtin());
  EXPECT_EQ(t.translate("app.name"), "内置");
  EXPECT_EQ(t.translate("extra.key"), "extra.key");  // the extra rows come only with the database
  t.replace({});
  EXPECT_EQ(t.translate("app.name"), "内置");  // emptied: filled again on the next lookup
}

TEST(I18nLookup, SetEnglishIsAnExchange) {
  test::FixtureSeed seed({}, {});
  Translations t(seed.builtin());
  EXPECT_FALSE(t.english());
  EXPECT_FALSE(t.set_english(true));
  EXPECT_TRUE(t.set_english(false));
}

// Lookups on many threads while the map is replaced and the language flips:
// each sees one whole map or the other, never a mix or a torn text.
TEST(I18nLookup, ConcurrentLookupsSeeWholeMaps) {
  test::FixtureSeed seed({}, {});
  Translations t(seed.builtin());
  std::vector<I18nRow> a, b;
  for (int i = 0; i < 200; ++i) {
    a.push_back(row("k" + std::to_string(i), "甲", "A"));
    b.push_back(row("k" + std::to_string(i), "乙", "B"));
  }
  t.replace(a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int i = 0; i < 200; i += 37) {
          const std::string s = t.translate_with_params("k" + std::to_string(i), {{"x", "y"}});
          if (s != "甲" && s != "乙" && s != "A" && s != "B") bad.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < 100; ++round) {
    t.replace(round % 2 ? a : b);
    t.set_english(round % 3 == 0);
  }
  stop.store(true);
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace corvane::i18n
