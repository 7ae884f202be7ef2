/*
 * Pins the JSON text of the config records and the rules for reading it back. Configs paired with
 * hand-written pretty texts go through both pretty writers, then through the reader in pretty and
 * compact form, so the two layouts must carry the same data. A table of small documents checks
 * which keys may be left out and the exact error text when a required one is missing. The view
 * record is compared and read back on its own, since it names the context menu switch differently.
 */
#include "records/config.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"

namespace corvane {
namespace {

Config full_config() {
  // Both booleans are false, the opposite of their defaults, so a reader that dropped either key
  // would fail the comparison. The quotes in the folder name exercise escaping.
  return Config{"0b6f9c1e-5a7d-4e8b-9c2f-1d3e5a7b9c0d", "小明", "/home/u/下载/\"收件\"", false, "Ctrl+Shift+A", false};
}

TEST(Config, GoldenPrettyForms) {
  struct Golden {
    Config config;
    std::string pretty;
  };
  // Keys keep a fixed order with two spaces of indent, and an unset download folder is written as
  // null instead of being left out.
  const Golden goldens[] = {
      {full_config(),
       "{\n"
       "  \"selfId\": \"0b6f9c1e-5a7d-4e8b-9c2f-1d3e5a7b9c0d\",\n"
       "  \"nickname\": \"小明\",\n"
       "  \"downloadDir\": \"/home/u/下载/\\\"收件\\\"\",\n"
       "  \"contextMenu\": false,\n"
       "  \"screenshotHotkey\": \"Ctrl+Shift+A\",\n"
       "  \"screenshotEnabled\": false\n"
       "}"},
      {Config{"id-1", "", std::nullopt, true, "F3", true},
       "{\n"
       "  \"selfId\": \"id-1\",\n"
       "  \"nickname\": \"\",\n"
       "  \"downloadDir\": null,\n"
       "  \"contextMenu\": true,\n"
       "  \"screenshotHotkey\": \"F3\",\n"
       "  \"screenshotEnabled\": true\n"
       "}"},
  };
  for (const auto& g : goldens) {
    EXPECT_EQ(config_to_pretty_json(g.config), g.pretty);
    // Declared inside the loop so that the writer starts from an empty string for each golden.
    std::string nested;
    json::PrettyWriter w{nested, 0};
    write_config_pretty(g.config, w);
    EXPECT_EQ(nested, g.pretty);

    auto from_pretty = read_config(g.pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().message;
    EXPECT_EQ(*from_pretty, g.config);
    auto from_compact = read_config(json::to_json(g.config));
    ASSERT_TRUE(from_compact) << from_compact.error().message;
    EXPECT_EQ(*from_compact, g.config);
  }
}

TEST(Config, ReaderCases) {
  testing::run_common_reader_cases(full_config());

  struct Case {
    std::string text;
    std::optional<Config> expected;  // nullopt: must fail with `error`
    std::string error;
  };
  // The result when only `selfId` and `nickname` are given. The cases below express their
  // expectation as a change to a copy of this value.
  const Config defaults{"a", "n", std::nullopt, true, "F3", true};
  auto with = [&](auto change) {
    Config c = defaults;
    change(c);
    return c;
  };
  // `contextMenuEnabled` and `screenshotEnable` are unknown keys here, so their false is ignored
  // and the default true stays. In array form the position picks the field and absent trailing
  // fields take defaults: `["a","n"]` reads, while `["a"]` stops at index 1, the required
  // nickname, and reports length 1.
  const Case cases[] = {
      {R"({"selfId":"a","nickname":"n"})", defaults, ""},
      {R"({"selfId":"a","nickname":"n","contextMenu":false})", with([](Config& c) { c.context_menu = false; }), ""},
      {R"({"selfId":"a","nickname":"n","contextMenuEnabled":false})", defaults, ""},
      {R"({"selfId":"a","nickname":"n","screenshotEnable":false})", defaults, ""},
      {R"({"selfId":"a","nickname":"n","screenshotEnabled":false})",
       with([](Config& c) { c.screenshot_enabled = false; }), ""},
      {R"({"selfId":"a","nickname":"n","downloadDir":null})", defaults, ""},
      {R"({"selfId":"a","nickname":"n","downloadDir":"/d"})", with([](Config& c) { c.download_dir = "/d"; }), ""},
      {R"({"selfId":"a","nickname":""})", with([](Config& c) { c.nickname = ""; }), ""},
      {R"({"selfId":"a","nickname":"n","screenshotHotkey":null})", std::nullopt,
       "screenshotHotkey: invalid type: null, expected a string"},
      {R"({"selfId":"a","nickname":"n","contextMenu":0})", std::nullopt,
       "contextMenu: invalid type: integer `0`, expected a boolean"},
      {R"({"selfId":"a"})", std::nullopt, "missing field `nickname`"},
      {R"({"nickname":"n"})", std::nullopt, "missing field `selfId`"},
      {R"(["a","n"])", defaults, ""},
      {R"(["a","n","/d",false])", with([](Config& c) {
         c.download_dir = "/d";
         c.context_menu = false;
       }),
       ""},
      {R"(["a","n",null,true,"F3",true])", defaults, ""},
      {R"(["a"])", std::nullopt, "invalid length 1, expected struct Config with 6 elements"},
      {R"(["a","n",null,true,"F3",true,1])", std::nullopt, "trailing characters"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct Config"},
  };
  for (const auto& c : cases) {
    auto r = read_config(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << " -> " << r.error().message;
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  // The function and the member default must agree, or a config built in code would differ from
  // one read without the key.
  EXPECT_EQ(default_screenshot_hotkey(), "F3");
  EXPECT_EQ(Config{}.screenshot_hotkey, "F3");
}

TEST(ConfigView, GoldenCompactForm) {
  // The view writes the switch as `contextMenuEnabled`, a key the config reader skips, so the two
  // texts are not interchangeable.
  const ConfigView v{"id-1", "小明", "/home/u/下载/澈舟文件传输", false, "F3", true};
  const std::string compact =
      R"({"selfId":"id-1","nickname":"小明","downloadDir":"/home/u/下载/澈舟文件传输","contextMenuEnabled":false,)"
      R"("screenshotHotkey":"F3","screenshotEnabled":true})";
  EXPECT_EQ(config_view_to_json(v), compact);
  std::string out;
  write_config_view(v, out);
  EXPECT_EQ(out, compact);
  auto back = json::read<ConfigView>(compact);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, v);
}

}  // namespace
}  // namespace corvane
