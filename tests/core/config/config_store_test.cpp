/*
 * Exercises loading and saving of config.json through load_config and ConfigStore, with a
 * temporary folder for each case. The tests run a load, a save or both, then compare the returned
 * Config with the bytes and file names left on disk. The device id runs through them: a load
 * without a usable file makes up a new one, and it lasts only once a save has written it. The
 * later tests cover saves that fail and saves that race.
 */
#include "core/config/config_store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::is_uuid_v4;
using testing::names_starting;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The id can be checked only for its shape, because a load that falls back to defaults makes a new
// one. The other fields have fixed values.
void expect_defaults(const Config& c) {
  EXPECT_TRUE(is_uuid_v4(c.self_id)) << c.self_id;
  EXPECT_EQ(c.nickname, "");
  EXPECT_EQ(c.download_dir, std::nullopt);
  EXPECT_TRUE(c.context_menu);
  EXPECT_EQ(c.screenshot_hotkey, "F3");
  EXPECT_TRUE(c.screenshot_enabled);
}

ConfigSettings settings(std::string id, fs::path dir) {
  return ConfigSettings{.self_id = std::move(id),
                        .nickname = "小明",
                        .receive_dir = std::move(dir),
                        .context_menu_enabled = true,
                        .screenshot_hotkey = "F3",
                        .screenshot_enabled = true};
}

TEST(ConfigLoad, WithoutFileDefaultsWithFreshIdUntilSaved) {
  TempDir dir;
  Config first = load_config(dir.path());
  Config second = load_config(dir.path());
  expect_defaults(first);
  expect_defaults(second);
  // With nothing on disk, two loads disagree about the id. To keep the id it was given, a caller
  // has to save it before the next load, as the second half does.
  EXPECT_NE(first.self_id, second.self_id);
  EXPECT_FALSE(fs::exists(dir.path() / "config.json")) << "loading never writes";

  ConfigStore store(dir.path());
  ASSERT_TRUE(store.save_config(settings(first.self_id, "/home/u/Downloads/澈舟文件传输")));
  EXPECT_EQ(load_config(dir.path()).self_id, first.self_id);
  EXPECT_EQ(load_config(dir.path()).self_id, first.self_id);
}

TEST(ConfigLoad, UsableFilesReadAsWritten) {
  struct Case {
    const char* text;
    Config want;
  };
  // The second case accepts a null downloadDir as no folder and skips the unknown key "extra". In
  // the third, contextMenuEnabled and screenshotEnable are not the names the file uses, so their
  // false values are ignored and both flags stay true. The last is an array read by position,
  // selfId then nickname, with defaults for the rest.
  const Case cases[] = {
      {R"({"selfId":"d1","nickname":"a"})", {"d1", "a", std::nullopt, true, "F3", true}},
      {R"({"selfId":"d1","nickname":"","downloadDir":null,"contextMenu":false,"screenshotHotkey":"F8",)"
       R"("screenshotEnabled":false,"extra":[1,{"x":null}]})",
       {"d1", "", std::nullopt, false, "F8", false}},
      {R"({"contextMenuEnabled":false,"screenshotEnable":false,"nickname":"b","selfId":"d2","downloadDir":"/x"})",
       {"d2", "b", "/x", true, "F3", true}},
      {"\n  [\"d3\",\"c\"]  \n", {"d3", "c", std::nullopt, true, "F3", true}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_text(dir.path() / "config.json", c.text);
    EXPECT_EQ(load_config(dir.path()), c.want) << c.text;
    EXPECT_EQ(read_text(dir.path() / "config.json"), c.text) << "a usable file stays";
    EXPECT_TRUE(names_starting(dir.path(), "config.json.corrupt-").empty());
  }
}

// An unusable file gives the defaults, but it is kept byte for byte beside,
// so the device identity in it is not lost to the next save.
TEST(ConfigLoad, UnusableFileSetAsideAndDefaultsUsed) {
  // A null screenshotHotkey makes the file unusable, although a null downloadDir is accepted in
  // the test above.
  const char* cases[] = {
      "{\"selfId\":\"d1\",\"nickname\":\"a\"",              // cut short
      "{\"selfId\":\"\",\"nickname\":\"kept elsewhere\"}",  // empty id
      "{\"selfId\":\"d1\"}",                                // nickname is required
      "{\"selfId\":\"d1\",\"nickname\":\"a\",\"screenshotHotkey\":null}",
      "{\"selfId\":\"d1\",\"nickname\":\"a\"} x",  // trailing content
      "\"just text\"",
      "",
      "{\"selfId\":\"d1\",\"nickname\":\"\xff\"}",  // not UTF-8
  };
  for (const char* text : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "config.json";
    write_text(path, text);
    ::testing::internal::CaptureStderr();
    Config c = load_config(dir.path());
    const std::string err = ::testing::internal::GetCapturedStderr();
    expect_defaults(c);
    // Nothing is salvaged from an unusable file: even where selfId reads well and just the
    // nickname is absent, the id is a new one and not d1.
    EXPECT_NE(c.self_id, "d1");
    EXPECT_FALSE(fs::exists(path)) << text;
    auto aside = names_starting(dir.path(), "config.json.corrupt-");
    // Stops the test here on a wrong count, since aside[0] is read below.
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(read_text(dir.path() / aside[0]), text);
    EXPECT_TRUE(err.starts_with("[corvane] ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The single line on stderr has to name the copy, so that it can be found again.
    EXPECT_NE(err.find(aside[0]), std::string::npos) << err;

    // The next save writes a fresh file and leaves the copy alone.
    ConfigStore store(dir.path());
    ASSERT_TRUE(store.save_config(settings(c.self_id, "/r")));
    EXPECT_EQ(read_text(dir.path() / aside[0]), text);
    // The id handed out with the defaults becomes the lasting one through this save.
    EXPECT_EQ(load_config(dir.path()).self_id, c.self_id);
  }
}

TEST(ConfigLoad, FolderInPlaceOfFileIsSetAside) {
  TempDir dir;
  // The load moves the folder aside like a bad file, which frees the name, so the save below
  // succeeds. In the failing-save test further down no load runs first, and the folder stays in
  // the way.
  fs::create_directory(dir.path() / "config.json");
  ::testing::internal::CaptureStderr();
  expect_defaults(load_config(dir.path()));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names_starting(dir.path(), "config.json.corrupt-").size(), 1u);
  ConfigStore store(dir.path());
  EXPECT_TRUE(store.save_config(settings("d1", "/r")));
}

TEST(ConfigSave, WritesThePrettyRecordOfTheSettingsInForce) {
  TempDir dir;
  ConfigStore store(dir.path());
  // The quotes in the nickname and the backslash in the folder are there to show up escaped in the
  // expected text.
  ConfigSettings s{.self_id = "6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a",
                   .nickname = "小明 \"M\"",
                   .receive_dir = "/srv/a\\b/澈舟文件传输",
                   .context_menu_enabled = false,
                   .screenshot_hotkey = "Ctrl+Shift+A",
                   .screenshot_enabled = true};
  ASSERT_TRUE(store.save_config(s));
  // Compares the exact text, which pins the key order, the two-space indent and the absence of a
  // final newline. The file has its own key names: receive_dir is stored as downloadDir,
  // context_menu_enabled as contextMenu.
  EXPECT_EQ(read_text(dir.path() / "config.json"),
            "{\n"
            "  \"selfId\": \"6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a\",\n"
            "  \"nickname\": \"小明 \\\"M\\\"\",\n"
            "  \"downloadDir\": \"/srv/a\\\\b/澈舟文件传输\",\n"
            "  \"contextMenu\": false,\n"
            "  \"screenshotHotkey\": \"Ctrl+Shift+A\",\n"
            "  \"screenshotEnabled\": true\n"
            "}");
  EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp"));
  Config back = load_config(dir.path());
  EXPECT_EQ(back.download_dir, "/srv/a\\b/澈舟文件传输");
  EXPECT_FALSE(back.context_menu);
}

// A receive folder whose name is not UTF-8 must not turn config.json into a
// file that no longer reads, which would cost the device its id.
TEST(ConfigSave, FolderNameThatIsNotUtf8StillReadsBack) {
  TempDir dir;
  ConfigStore store(dir.path());
  // The bytes FF and FE cannot occur in UTF-8. Each is stored as one U+FFFD, so the path read back
  // differs from the one given, but the file still parses and the id survives.
  ASSERT_TRUE(store.save_config(settings("d1", fs::path("/home/u/\xff\xfe dir"))));
  Config back = load_config(dir.path());
  EXPECT_EQ(back.self_id, "d1");
  EXPECT_EQ(back.download_dir, "/home/u/\xEF\xBF\xBD\xEF\xBF\xBD dir");
}

TEST(ConfigSave, FailureIsReportedToCallerOnlyAndChangesNothing) {
  TempDir dir;
  // A save does not create the data folder; with the folder absent it returns false.
  ConfigStore missing_folder(dir.path() / "gone");
  EXPECT_FALSE(missing_folder.save_config(settings("d1", "/r")));

  ConfigStore store(dir.path());
  // A folder that is not empty where config.json must go makes the final
  // rename fail; the folder and what it holds stay as they were.
  fs::create_directory(dir.path() / "config.json");
  write_text(dir.path() / "config.json" / "inside", "kept");
  EXPECT_FALSE(store.save_config(settings("d2", "/r")));
  EXPECT_EQ(read_text(dir.path() / "config.json" / "inside"), "kept");
  // The prefix "config." would also match config.json.tmp, so this shows that the failed save
  // removed its temporary file.
  EXPECT_EQ(names_starting(dir.path(), "config."), std::vector<std::string>{"config.json"});
}

// Every save looks at the settings under the store's lock, so racing saves
// never leave an older look on disk after a newer one.
TEST(ConfigSave, RacingSavesKeepTheLatestLook) {
  TempDir dir;
  ConfigStore store(dir.path());
  std::atomic<int> generation{0};
  // The store calls this during the save, so the number records the order of the looks. If the
  // settings were built before the call, one thread could take 7, wait while another saves 8, and
  // then put 7 back on disk.
  auto current = [&] { return settings("d" + std::to_string(++generation), "/r"); };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) store.save_config(current);
    });
  }
  for (auto& t : threads) t.join();
  Config back = load_config(dir.path());
  // The expected id comes from the counter and not from 4 * 25, so the check holds however many
  // looks a save takes.
  EXPECT_EQ(back.self_id, "d" + std::to_string(generation.load()));
  // The final dot in the prefix leaves out config.json itself but catches temporary files and
  // copies set aside.
  EXPECT_TRUE(names_starting(dir.path(), "config.json.").empty());
}

}  // namespace
}  // namespace corvane
