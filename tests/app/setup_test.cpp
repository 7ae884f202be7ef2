/*
 * Runs the start-up path against temporary folders. The first tests work out folders from a faked
 * environment alone; the later ones call setup_app and look at the state it returns, the files
 * below the data folder and the calls recorded by the shell and desktop doubles. A test prepares
 * files and options on a SetupFixture and only then runs set-up, because the fixture's constructor
 * starts nothing. A second run on the same fixture stands for a later start over the same folder.
 */
#include "app/setup/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "app/setup/app_paths.hpp"
#include "app/support/app_fixture.hpp"
#include "commands/app/app_commands.hpp"
#include "commands/app/reset.hpp"
#include "core/state/app_state.hpp"
#include "records/chat_message.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Builds an environment from a fixed map, so that no test depends on the real variables. The map
// moves into the closure and lives as long as the lookup. A name that is not in the map gives
// nullopt, while one mapped to "" gives an empty string; the cases below rely on that difference.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppPaths, DataFolderFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // From strongest to weakest source. CORVANE_DATA_DIR is used as it stands, without the
  // application's subfolder; an empty value counts as unset; a relative XDG_DATA_HOME is passed
  // over in favour of HOME.
  const Case cases[] = {
      {{{"CORVANE_DATA_DIR", "/d/x"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}}, "/d/x"},
      {{{"CORVANE_DATA_DIR", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}}, "/xdg/com.merivosca.corvane"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/com.merivosca.corvane"},
      {{{"HOME", "/h"}}, "/h/.local/share/com.merivosca.corvane"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_data_dir(env_of(c.env)), fs::path(c.expected)) << c.expected;
}

TEST(AppPaths, DownloadFolderFromUserDirs) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  // There is no user-dirs.dirs yet, so the first check gets the plain Downloads folder below the
  // home.
  auto env = env_of({{"HOME", home.string()}});
  EXPECT_EQ(default_receive_dir(env, "/data"), home / "Downloads" / "澈舟文件传输");

  // The comment line and the desktop entry have to be skipped, $HOME replaced, and the space in
  // the folder name kept.
  write_file(home / ".config" / "user-dirs.dirs",
             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Ladda ner\"\n");
  EXPECT_EQ(default_receive_dir(env, "/data"), home / "Ladda ner" / "澈舟文件传输");
  // Pointed at the home itself: the user switched the folder off.
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  // The second argument is the fallback folder, used here because the entry names no folder of its
  // own.
  EXPECT_EQ(default_receive_dir(env, "/data"), fs::path("/data") / "澈舟文件传输");

  // An absolute entry is taken without the home.
  EXPECT_EQ(read_user_dir("XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "XDG_DOWNLOAD_DIR", "/h"), fs::path("/srv/dl"));
  // In the file the value reads $HOME/a\"b: the escaped quote does not end the value, and its
  // backslash is dropped, which leaves /h/a"b.
  EXPECT_EQ(read_user_dir("XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", "XDG_DOWNLOAD_DIR", "/h"), fs::path("/h/a\"b"));
  // A value must start with $HOME or be absolute; a tilde is not expanded.
  EXPECT_EQ(read_user_dir("XDG_DOWNLOAD_DIR=\"~/x\"\n", "XDG_DOWNLOAD_DIR", "/h"), std::nullopt);
  // Without the closing quote the entry is ignored rather than read to the end of the line.
  EXPECT_EQ(read_user_dir("XDG_DOWNLOAD_DIR=\"/unclosed\n", "XDG_DOWNLOAD_DIR", "/h"), std::nullopt);
}

// Set-up against a temporary home and data folder.
struct SetupFixture {
  // Must stay the first member: the initialisers below read it, and members are built in the order
  // of their declaration.
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path data = dir.path() / "data";
  fs::path default_receive = home / "Downloads" / "澈舟文件传输";
  testing::FakeApp app;
  // Shared with the options, so that a test can still read the counters after set-up.
  std::shared_ptr<testing::RecordingDesktop> desktop = std::make_shared<testing::RecordingDesktop>();
  SetupOptions options;

  SetupFixture() {
    // The data folder is named outright, while the receive folder follows from HOME: with no
    // user-dirs.dirs it becomes default_receive.
    options.env = env_of({{"HOME", home.string()}, {"CORVANE_DATA_DIR", data.string()}});
    options.args = {"corvane"};
    options.cwd = dir.path();
    options.desktop = desktop;
    // With no saving thread, a history file found after run() was written by set-up itself and not
    // in the background.
    options.history.start_saving_thread = false;
  }
  // Takes raw JSON, quotes included, so that a case can pass null as well as a string. The value
  // goes in without escaping. The fixed id "dev-1" lets a test see that the file was really read.
  void config(std::string_view download_dir_json) {
    write_file(data / "config.json", std::string(R"({"selfId":"dev-1","nickname":"Ann","downloadDir":)") +
                                         std::string(download_dir_json) + "}");
  }
  // Reports a failed set-up with its error text and returns null, so callers assert on the pointer
  // before using it. A test that expects failure calls setup_app directly.
  std::shared_ptr<AppState> run() {
    auto state = setup_app(app, options);
    EXPECT_TRUE(state) << (state ? "" : state.error());
    return state ? *state : nullptr;
  }
};

// What other accounts could open below the data folder, as "path mode".
std::vector<std::string> open_to_others(const fs::path& folder) {
  // Lists only what lies below the folder; the mode of the folder itself has to be checked apart.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    // lstat does not follow symbolic links, so links are skipped here together with sockets and
    // the like.
    if (::lstat(e.path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
    // 077 covers the bits for group and others: 0600 gives 0 and is left out, 0644 gives 044 and
    // is listed. The mode is printed in decimal, so 0644 shows up as 420.
    if (st.st_mode & 077) out.push_back(e.path().string() + " " + std::to_string(st.st_mode & 0777));
  }
  return out;
}

TEST(Setup, StoresArePrivateFromTheStartAndMendedLater) {
  // A umask of 0 takes nothing away from the modes asked for, so only modes that set-up chooses
  // itself can keep the files private. A strict umask would hide a missing one.
  const mode_t umask_before = ::umask(0);
  {
    SetupFixture fresh;
    ASSERT_TRUE(fresh.run());
    EXPECT_EQ(open_to_others(fresh.data), std::vector<std::string>{});
  }
  // A folder an older build made open to everyone, with its stores.
  SetupFixture old;
  // The folder and one store exist before set-up, so their modes must be changed, not just chosen
  // at creation.
  fs::create_directories(old.data);
  old.config("null");
  ::chmod(old.data.c_str(), 0755);
  ::chmod((old.data / "config.json").c_str(), 0644);
  ASSERT_TRUE(old.run());
  ::umask(umask_before);
  struct stat st {};
  ASSERT_EQ(::stat(old.data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(open_to_others(old.data), std::vector<std::string>{});
}

TEST(Setup, FreshDataFolder) {
  SetupFixture f;
  auto state = f.run();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data_dir, f.data);
  struct stat st {};
  ASSERT_EQ(::stat(f.data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(f.data / "i18n" / "messages.db"));
  EXPECT_TRUE(fs::is_directory(f.default_receive));
  EXPECT_EQ(state->settings.receive_dir(), f.default_receive);
  // An id is made although there is no config.json, and the check further down shows that it is
  // not saved yet.
  EXPECT_FALSE(state->self_id.empty());
  ASSERT_TRUE(state->history && state->notes && state->trust);
  EXPECT_TRUE(state->history->history_snapshot().empty());
  // Numbering starts at 1 when the history is empty.
  EXPECT_EQ(state->history->next_seq(), 1);
  // Nothing is written by set-up itself.
  EXPECT_FALSE(fs::exists(f.data / "config.json"));
  EXPECT_FALSE(state->started.load());

  // The desktop pieces ran once each, the hotkey with its configured values.
  EXPECT_EQ(f.desktop->trays, 1);
  EXPECT_EQ(f.desktop->overlays, 1);
  EXPECT_EQ(f.desktop->menu_refreshes.size(), 1u);
  // No configuration exists here, so these are the default hotkey values.
  EXPECT_EQ(f.desktop->hotkeys, (std::vector<std::pair<std::string, bool>>{{"F3", true}}));

  // Core events reach the windows inside "lan-event".
  f.app.events().emit("chat-message", R"({"id":"m"})");
  auto sent = f.app.sent("lan-event");
  ASSERT_EQ(sent.size(), 1u);
  // The inner payload is embedded as JSON, not as a quoted string, so the windows parse the
  // message once.
  EXPECT_EQ(sent[0].payload, R"({"event":"chat-message","payload":{"id":"m"}})");
}

TEST(Setup, MakesTheDeviceKeyOnceAndDropsTemporaryFilesOfACrash) {
  SetupFixture f;
  ASSERT_TRUE(f.run());
  const fs::path key = f.data / "device.key";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream first_in(key, std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string first((std::istreambuf_iterator<char>(first_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(first.size(), 32u);

  // What gets removed has sixteen hex digits before the extension and .tmp at the end, in the data
  // folder itself, uploads or long-text.
  const std::vector<fs::path> leftovers = {f.data / "history.0123456789abcdef.json.tmp",
                                           f.data / "uploads" / "m-1.0123456789abcdef.json.tmp",
                                           f.data / "long-text" / "t.0123456789abcdef.txt.tmp"};
  // The first name lacks the hex digits; the second has them but lies in a folder that is not
  // swept.
  const std::vector<fs::path> kept = {f.data / "notes.tmp", f.data / "backups" / "b.0123456789abcdef.zip.tmp"};
  for (const auto& p : leftovers) write_file(p, "x");
  for (const auto& p : kept) write_file(p, "x");
  // Copies made for a drag last a day; a fresh one stays.
  const fs::path old_drag = f.data / "drag-export" / "old.bin", new_drag = f.data / "drag-inbox" / "new.txt";
  for (const auto& p : {old_drag, new_drag}) write_file(p, "x");
  // 25 hours is just past the day; the other copy keeps the time at which it was written.
  fs::last_write_time(old_drag, fs::file_time_type::clock::now() - std::chrono::hours(25));
  ASSERT_TRUE(f.run());
  EXPECT_FALSE(fs::exists(old_drag));
  EXPECT_TRUE(fs::exists(new_drag));
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  std::ifstream again_in(key, std::ios::binary);
  const std::string again((std::istreambuf_iterator<char>(again_in)), std::istreambuf_iterator<char>());
  // The same bytes after a second start mean that the key was read back and not made anew.
  EXPECT_EQ(again, first);
}

TEST(Setup, ReceiveFolderChoice) {
  struct Case {
    std::string name;
    // Functions rather than strings, because the paths lie in a temporary folder that exists only
    // once the loop has made its fixture.
    std::function<std::string(const SetupFixture&)> download_dir_json;
    bool warned;
    std::function<fs::path(const SetupFixture&)> expected;
  };
  // The configured path is padded with blanks to show that they are trimmed. Blank and null choose
  // the default without a warning. The last path lies below a regular file, so it cannot be
  // created, and set-up warns and carries on with the default.
  const Case cases[] = {
      {"configured", [](const SetupFixture& f) { return "\"  " + (f.dir.path() / "mine").string() + " \""; }, false,
       [](const SetupFixture& f) { return f.dir.path() / "mine"; }},
      {"blank", [](const SetupFixture&) { return std::string("\"   \""); }, false,
       [](const SetupFixture& f) { return f.default_receive; }},
      {"null", [](const SetupFixture&) { return std::string("null"); }, false,
       [](const SetupFixture& f) { return f.default_receive; }},
      {"under a file", [](const SetupFixture& f) { return "\"" + (f.dir.path() / "file" / "sub").string() + "\""; },
       true, [](const SetupFixture& f) { return f.default_receive; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFixture f;
    write_file(f.dir.path() / "file", "x");
    f.config(c.download_dir_json(f));
    ::testing::internal::CaptureStderr();
    auto state = f.run();
    // Fetched before the assertion, so that the capture ends even when set-up failed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->settings.receive_dir(), c.expected(f));
    EXPECT_EQ(get_config(*state).download_dir, c.expected(f).string());
    EXPECT_EQ(state->self_id, "dev-1");
    // Only the part up to the colon is compared, since the reason after it comes from the system.
    const std::string line = "配置的接收目录不可用 " + (f.dir.path() / "file" / "sub").string() + "：";
    if (c.warned) {
      // A match at position 0 means that the output starts with the warning; the single newline
      // checked next means that nothing else was printed.
      EXPECT_EQ(err.rfind(line, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err.find("配置的接收目录不可用"), std::string::npos) << err;
    }
  }
}

TEST(Setup, FailsWhenNoFolderCanBeMade) {
  SetupFixture f;
  // A regular file in the place of a parent folder makes the data folder impossible to create.
  write_file(f.dir.path() / "file", "x");
  f.options.env = env_of({{"HOME", f.home.string()}, {"CORVANE_DATA_DIR", (f.dir.path() / "file" / "d").string()}});
  EXPECT_FALSE(setup_app(f.app, f.options));

  SetupFixture g;
  // Here the default receive folder itself cannot be made. Unlike a bad configured folder, which
  // falls back to the default, this ends set-up with an error.
  write_file(g.home / "Downloads", "a file where the folder should be");
  auto state = setup_app(g.app, g.options);
  EXPECT_FALSE(state);
}

// Leaves sender_ts unset, so that a test can see it being filled in on load.
ChatMessage message(std::string id, std::string direction, std::string kind, MessageStatus status, std::int64_t seq,
                    std::int64_t ts) {
  ChatMessage m;
  m.id = std::move(id);
  m.peer_id = "p";
  m.peer_name = "P";
  m.direction = std::move(direction);
  m.kind = std::move(kind);
  m.status = std::move(status);
  m.seq = seq;
  m.ts = ts;
  return m;
}

TEST(Setup, HistoryIsNormalisedOnLoad) {
  SetupFixture f;
  std::string text;
  // The two messages with seq 0 still need a number and stand in the file against the order of
  // their times. They are numbered by ts: "early" (3) gets 1 and "late" (5) gets 2, while 7 and 8
  // stay as they are.
  write_chat_message_list({message("late", "out", "text", MessageStatus::Sending, 0, 5),
                           message("early", "out", "file", MessageStatus::Paused, 0, 3),
                           message("upload", "out", "file", MessageStatus::Sending, 7, 9),
                           message("incoming", "in", "file", MessageStatus::Receiving, 8, 9)},
                          text);
  write_file(f.data / "history.json", text);
  auto state = f.run();
  ASSERT_TRUE(state);
  auto list = state->history->history_snapshot();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "early");
  EXPECT_EQ(list[0].seq, 1);
  // An outgoing file that was paused or under way becomes failed on load, whereas an unsent text
  // goes back to pending and an incoming file keeps its status.
  EXPECT_EQ(list[0].status, MessageStatus::Failed);
  EXPECT_EQ(list[1].id, "late");
  EXPECT_EQ(list[1].seq, 2);
  EXPECT_EQ(list[1].status, MessageStatus::Pending);
  EXPECT_EQ(list[1].sender_ts, 5);
  EXPECT_EQ(list[2].status, MessageStatus::Failed);
  EXPECT_EQ(list[3].status, MessageStatus::Receiving);
  // One above the highest number in the list, which is 8.
  EXPECT_EQ(state->history->next_seq(), 9);
  // Rewritten at once.
  auto saved = read_chat_message_list(read_file(f.data / "history.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(0).seq, 1);
}

TEST(Setup, UnreadableHistoryStartsEmpty) {
  SetupFixture f;
  write_file(f.data / "history.json", "{not an array");
  ::testing::internal::CaptureStderr();
  auto state = f.run();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->history->history_snapshot().empty());
  // The bad file no longer stands under the live name, so the next start does not read it again.
  EXPECT_FALSE(fs::exists(f.data / "history.json"));
}

TEST(Setup, ShareOnTheCommandLine) {
  SetupFixture f;
  write_file(f.dir.path() / "a.txt", "a");
  // Relative paths are taken against options.cwd. The missing file is left out without spoiling
  // the share of the other.
  f.options.args = {"corvane", "--share", "a.txt", "missing.txt"};
  auto state = f.run();
  ASSERT_TRUE(state);
  {
    const auto pending = state->settings.pending_share();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->paths, std::vector<std::string>{(f.dir.path() / "a.txt").string()});
    EXPECT_FALSE(pending->peer_id);
  }
  EXPECT_EQ(f.app.sent("context-share-pick").size(), 1u);

  // A package-managed installation leaves both the menu and the share alone.
  SetupFixture g;
  write_file(g.dir.path() / "a.txt", "a");
  g.options.args = {"corvane", "--share", "a.txt"};
  g.options.store_install = true;
  auto store_state = g.run();
  ASSERT_TRUE(store_state);
  EXPECT_FALSE(store_state->settings.pending_share());
  EXPECT_TRUE(g.desktop->menu_refreshes.empty());
}

TEST(Setup, MenuIsLeftAloneWhileSwitchedOff) {
  SetupFixture f;
  // The fresh folder above got one menu refresh with no such entry, so it is contextMenu that
  // stops it here.
  write_file(f.data / "config.json", R"({"selfId":"dev-1","nickname":"","contextMenu":false})");
  ASSERT_TRUE(f.run());
  EXPECT_TRUE(f.desktop->menu_refreshes.empty());
}

TEST(Setup, FinishesAnInterruptedReset) {
  SetupFixture f;
  write_file(f.data / "config.json", R"({"selfId":"old","nickname":"Old"})");
  write_file(f.data / "notes.json", "[]");
  write_file(f.data / "share" / "x", "x");
  write_file(f.data / "pending_trust_revocations.json", R"(["a"])");
  // The marker makes set-up finish the reset first. If the configuration were loaded before that,
  // the id "old" would come back.
  write_file(f.data / std::string(kResetMarker), "backup");
  auto state = f.run();
  ASSERT_TRUE(state);
  EXPECT_NE(state->self_id, "old");
  EXPECT_FALSE(fs::exists(f.data / "share"));
  // The marker has to go as well, or the next start would reset again.
  EXPECT_FALSE(fs::exists(f.data / std::string(kResetMarker)));
  EXPECT_TRUE(fs::exists(f.data / "pending_trust_revocations.json"));
}

}  // namespace
}  // namespace corvane
