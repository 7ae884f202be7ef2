// The shell's pieces that need no process: the permission set, the window
// table, dialog requests and answers, autostart entries.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "probe_support.hpp"
#include "shell/app_context.hpp"
#include "shell/autostart.hpp"
#include "shell/dialogs.hpp"
#include "shell/external_drop.hpp"
#include "shell/shell.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;

// Calls the shell's functions directly and compares their results with fixed expectations, from
// the command allow list and argument parsing to dialogs, autostart and dropped files. The dialog
// checks build on each other: the parsed request decides which answers fit and what a dismissal
// returns. The autostart and drop tests work on real files in a temporary folder. The autostart
// path test also changes XDG_CONFIG_HOME for the whole test process, so it puts the old value back
// at its end.
TEST(PermissionSet, AllowsExactlyTheListedShellCommands) {
  for (const char* cmd : {"plugin:window|set_always_on_top", "plugin:window|internal_toggle_maximize",
                          "plugin:window|start_dragging", "plugin:dialog|open", "plugin:dialog|save",
                          "plugin:dialog|message", "plugin:drag|start_drag", "plugin:autostart|is_enabled",
                          "plugin:event|emit_to", "plugin:app|version", "plugin:menu|set_as_windows_menu_for_nsapp",
                          "plugin:tray|set_icon_with_as_template", "plugin:webview|webview_size",
                          "plugin:path|resolve_directory", "plugin:resources|close", "plugin:image|from_bytes"}) {
    EXPECT_TRUE(shell_command_allowed(cmd)) << cmd;
  }
  // Near misses that have to fail: unlisted names, an empty name after the bar, a trailing space,
  // a capitalised prefix and an empty string. Matching is therefore exact and case-sensitive.
  for (const char* cmd :
       {"plugin:window|hide", "plugin:window|maximize", "plugin:window|unmaximize", "plugin:window|set_title",
        "plugin:window|set_min_size", "plugin:window|create", "plugin:window|destroy", "plugin:dialog|ask",
        "plugin:dialog|confirm", "plugin:dialog|open_file", "plugin:app|name", "plugin:shell|open", "plugin:window|",
        "plugin:window|show ", "PLUGIN:window|show", "get_config", ""}) {
    EXPECT_FALSE(shell_command_allowed(cmd)) << cmd;
  }
}

TEST(WindowTable, MainWindowSettings) {
  const WindowConfig main = main_window_config();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "澈舟文件传输");
  EXPECT_EQ(main.size.width, 1080);
  EXPECT_EQ(main.size.height, 740);
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(main.min_size->width, 900);
  EXPECT_EQ(main.min_size->height, 620);
  EXPECT_TRUE(main.centered);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorated);
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.always_on_top);
}

TEST(ShellArgs, ReadsNoWindowAndUiPort) {
  // args is taken by value because the parser wants writable char pointers. raw has no closing
  // null pointer, so parsing has to stop at argc.
  auto parse = [](std::vector<std::string> args) {
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    return shell_options_from_args(static_cast<int>(raw.size()), raw.data());
  };
  auto a = parse({"corvane", "--share", "x", "--no-window", "--ui-port", "4000"});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->browser_mode);
  EXPECT_EQ(a->ui_port, 4000);
  // Recognised options stay in argv beside the unknown ones.
  EXPECT_EQ(a->argv.size(), 6u);
  auto b = parse({"corvane", "--ui-port=0"});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->browser_mode);
  EXPECT_EQ(b->ui_port, 0);
  EXPECT_FALSE(parse({"corvane", "--ui-port"}));
  // 65536 is one above the largest 16-bit port; the next two lines refuse a sign and trailing
  // text.
  EXPECT_FALSE(parse({"corvane", "--ui-port", "65536"}));
  EXPECT_FALSE(parse({"corvane", "--ui-port", "-1"}));
  EXPECT_FALSE(parse({"corvane", "--ui-port", "80x"}));
}

TEST(DialogRequests, ReadOptionsAndCheckAnswers) {
  auto open = parse_dialog_request(DialogKind::open,
                                   json{{"options",
                                         {{"title", "Pick"},
                                          {"multiple", true},
                                          {"directory", false},
                                          {"defaultPath", "/tmp"},
                                          {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}}}});
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->title, "Pick");
  EXPECT_TRUE(open->multiple);
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  // With multiple set, the answer has to be an array of strings, so a lone string and an array
  // holding a number are refused.
  EXPECT_TRUE(check_dialog_answer(*open, json{"/a", "/b"}));
  EXPECT_FALSE(check_dialog_answer(*open, "/a"));
  EXPECT_FALSE(check_dialog_answer(*open, json{1}));
  EXPECT_EQ(dismissed_answer(*open), nullptr);

  auto msg = parse_dialog_request(DialogKind::message,
                                  json{{"message", "Delete?"}, {"kind", "warning"}, {"buttons", "okCancel"}});
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->level, MessageLevel::warning);
  EXPECT_EQ(msg->buttons, MessageButtons::ok_cancel);
  EXPECT_EQ(dismissed_answer(*msg), false);
  // A null answer counts as a dismissal and becomes false, while a string is refused instead of
  // being read as a yes.
  EXPECT_EQ(*check_dialog_answer(*msg, nullptr), false);
  EXPECT_FALSE(check_dialog_answer(*msg, "yes"));

  // Each row breaks one rule: no message, unknown kind, unknown buttons, a title, filter list or
  // default path of the wrong type, and arguments that are not an object.
  for (const auto& [kind, args] : std::vector<std::pair<DialogKind, json>>{
           {DialogKind::message, json::object()},
           {DialogKind::message, {{"message", "m"}, {"kind", "fatal"}}},
           {DialogKind::message, {{"message", "m"}, {"buttons", "abort"}}},
           {DialogKind::open, {{"title", 3}}},
           {DialogKind::open, {{"filters", "png"}}},
           {DialogKind::save, {{"defaultPath", false}}},
           {DialogKind::open, json::array()},
       }) {
    EXPECT_FALSE(parse_dialog_request(kind, args)) << args.dump();
  }
}

TEST(Autostart, ExecArgumentsSurviveTheDesktopEntryRules) {
  struct Case {
    std::string in, out;
  };
  // Two rounds of escaping apply. Inside the double quotes a backslash goes before each quote,
  // dollar, backtick and backslash, then the entry file's string rules double every backslash: a"b
  // becomes a\"b and then a\\"b, and one backslash ends up as four. A percent sign is doubled
  // since it starts a field code.
  for (const auto& c : std::vector<Case>{
           {"/usr/bin/corvane", R"("/usr/bin/corvane")"},
           {"/opt/My Apps/corvane", R"("/opt/My Apps/corvane")"},
           {"/a\"b", R"("/a\\"b")"},
           {"/a$b`c", R"("/a\\$b\\`c")"},
           {"/a\\b", R"("/a\\\\b")"},
           {"/100%/x", R"("/100%%/x")"},
       }) {
    auto r = desktop_exec_argument(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
  EXPECT_FALSE(desktop_exec_argument("/a\nb"));
}

TEST(Autostart, FollowsXdgConfigHome) {
  testing::TempDir tmp;
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old_xdg is only
  // tested for null, which tells an unset variable from an empty one.
  const std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
  EXPECT_EQ(*autostart_entry_path(), tmp.path / "autostart" / "com.merivosca.corvane.desktop");
  EXPECT_FALSE(*autostart_enabled());
  ASSERT_TRUE(enable_autostart("/usr/bin/corvane"));
  EXPECT_TRUE(*autostart_enabled());
  // Appended to the written entry; a reader that ignored group headers would take Hidden=true as
  // switching autostart off.
  std::ofstream(*autostart_entry_path(), std::ios::app) << "[Other]\nHidden=true\n";
  EXPECT_TRUE(*autostart_enabled());  // another group's keys do not count
  ASSERT_TRUE(disable_autostart());
  EXPECT_FALSE(*autostart_enabled());
  // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_NE(autostart_entry_path()->string().find("/.config/autostart/"), std::string::npos);
  if (old_xdg) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(ExternalDrop, TheRegularFilesOfADropInOrderWithFoldersExpanded) {
  testing::TempDir tmp;
  const auto put = [&](const std::string& rel) {
    const auto p = tmp.path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  };
  const std::string b = put("b.txt");
  const std::string a = put("a.txt");
  put("folder/z.bin");
  put("folder/deep/y.bin");
  put("elsewhere/w.bin");
  // If links were followed, w.bin would show up through link-dir and a.txt a second time through
  // link-file.
  std::filesystem::create_directory_symlink(tmp.path / "elsewhere", tmp.path / "folder/link-dir");
  std::filesystem::create_symlink(tmp.path / "a.txt", tmp.path / "folder/link-file");
  std::filesystem::create_directories(tmp.path / "empty");

  const auto folder = (tmp.path / "folder").string();
  // b comes before a, so the given order is kept and not sorted. The missing path, the empty
  // folder and the link passed directly add nothing and do not fail the call.
  const auto files = dropped_files({b, folder, (tmp.path / "missing").string(), a, (tmp.path / "empty").string(),
                                    (tmp.path / "folder/link-file").string()});
  // The order given; a folder's files below it in path order, links neither
  // followed nor taken.
  EXPECT_EQ(files, (std::vector<std::string>{b, folder + "/deep/y.bin", folder + "/z.bin", a}));
  EXPECT_TRUE(dropped_files({(tmp.path / "empty").string(), (tmp.path / "missing").string()}).empty());
}

TEST(ExternalDrop, PayloadsCarryThePointAndTextPaths) {
  EXPECT_EQ(external_drag_over_payload(-4, 1200), R"({"x":-4,"y":1200})");
  // The byte ff is not valid UTF-8, so it becomes the replacement character U+FFFD, the bytes ef
  // bf bd. That text no longer names the file on disk.
  EXPECT_EQ(external_drop_payload({"/tmp/a b.txt", std::string("/tmp/\xff.bin")}, 10, 20),
            "{\"paths\":[\"/tmp/a b.txt\",\"/tmp/\xef\xbf\xbd.bin\"],\"x\":10,\"y\":20}");
}

}  // namespace
}  // namespace corvane::shell
