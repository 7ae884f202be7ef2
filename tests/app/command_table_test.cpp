/*
 * Checks the command table against a hand-kept list of names, modes and first keys, then runs some
 * command bodies and tries unknown names on a whole Application. TableFixture builds the table
 * over recording or fake helpers, and its probe sends one call and reads the answer twice: right
 * after dispatch and again after the io context has run. The difference between the two readings
 * tells a synchronous command from an asynchronous one. Payloads are compared as JSON text, so an
 * error message arrives with its quotation marks.
 */
#include "app/table/command_table.hpp"

#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/support/app_fixture.hpp"
#include "common/i18n/translations.hpp"
#include "core/state/app_state.hpp"
#include "records/note.hpp"

namespace corvane {
namespace {

// A sync command must have answered by the time dispatch returns; an async one must not have, and
// answers while the io context runs.
enum class Mode { sync, async };

// One row of the expected table. first_key is the key named in the error when no argument can be
// read, so it depends on the order in which a command reads its keys: swapping two reads in a
// command changes its row here.
struct Expected {
  std::string_view name;
  Mode mode;
  std::string_view first_key;  // empty: the command takes no keys
  // Answers an error where no device offers anything, as in this fixture.
  bool fails_alone = false;
};

// Every command registered so far, with its mode and its first key.
constexpr Expected kCommands[] = {
    {"start_app", Mode::async, "nickname"},
    {"get_config", Mode::sync, ""},
    {"set_nickname", Mode::async, "nickname"},
    {"set_download_dir", Mode::sync, "path"},
    {"set_context_menu", Mode::sync, "enabled"},
    {"start_native_drag", Mode::sync, "path"},
    {"prepare_file_share", Mode::sync, "path"},
    {"get_peers", Mode::sync, ""},
    {"get_self", Mode::sync, ""},
    {"reset_app", Mode::sync, ""},
    {"restart_app", Mode::sync, ""},
    {"exit_app", Mode::sync, ""},
    {"is_store_build", Mode::sync, ""},
    {"check_update", Mode::async, "", true},
    {"install_update", Mode::async, "info"},
    {"save_file_as", Mode::sync, "source"},
    {"download_file", Mode::sync, "path"},
    {"save_text_note", Mode::sync, "text"},
    {"save_rich_html_file", Mode::sync, "html"},
    {"save_clipboard_image", Mode::sync, "dataUrl"},
    {"clipboard_files", Mode::sync, ""},
    {"read_text_preview", Mode::sync, "path"},
    {"file_size", Mode::sync, "path"},
    {"file_exists", Mode::sync, "path"},
    {"inspect_files", Mode::async, "paths"},
    {"peer_folder_info", Mode::sync, "peerId"},
    {"ensure_peer_folder", Mode::sync, "peerId"},
    {"delete_peer_folder", Mode::sync, "peerId"},
    {"open_url", Mode::sync, "url"},
    {"open_images", Mode::sync, "paths"},
    {"open_path", Mode::sync, "path"},
    {"reveal_in_folder", Mode::sync, "path"},
    {"get_batch_files_page", Mode::sync, "batchId"},
    {"get_history", Mode::sync, ""},
    {"get_history_summaries", Mode::sync, ""},
    {"get_favorite_files", Mode::sync, ""},
    {"get_notes", Mode::sync, ""},
    {"create_note", Mode::sync, "title"},
    {"update_note", Mode::sync, "id"},
    {"set_note_color", Mode::sync, "id"},
    {"delete_note", Mode::sync, "id"},
    {"delete_note_by_message", Mode::sync, "messageId"},
    {"reorder_notes", Mode::sync, "ids"},
    {"i18n_load", Mode::sync, ""},
    {"i18n_set_lang", Mode::sync, "lang"},
    {"i18n_upsert_row", Mode::sync, "row"},
    {"i18n_delete_row", Mode::sync, "key"},
    {"i18n_import", Mode::sync, "path"},
    {"i18n_export", Mode::sync, "path"},
    {"i18n_open_dir", Mode::sync, ""},
    {"get_trusted_peers", Mode::sync, ""},
    {"take_pending_share", Mode::sync, ""},
    {"fetch_link_preview", Mode::async, "url"},
    {"send_text", Mode::async, "peerId"},
    {"delete_message", Mode::async, "id"},
    {"delete_messages", Mode::async, "ids"},
    {"delete_batch", Mode::async, "batchId"},
    {"clear_messages", Mode::sync, "peerId"},
    {"get_history_page", Mode::sync, "peerId"},
    {"scan_file_statuses", Mode::sync, ""},
    {"set_message_favorite", Mode::sync, "id"},
    {"start_trust_pairing", Mode::async, "peerId"},
    {"cancel_trust_pairing", Mode::async, "requestId"},
    {"respond_trust_request", Mode::async, "requestId"},
    {"set_trust_level", Mode::async, "peerId"},
    {"send_files", Mode::async, "peerId"},
    {"retry_send", Mode::async, "id"},
    {"cancel_send", Mode::sync, "id"},
    {"set_send_paused", Mode::sync, "id"},
    {"retry_receive", Mode::async, "id"},
    {"set_receive_paused", Mode::async, "id"},
    {"cancel_receive", Mode::async, "id"},
    {"respond_remote_access", Mode::async, "requestId"},
    {"disconnect_remote_access", Mode::async, "peerId"},
    {"list_local_folders", Mode::sync, "path"},
    {"pause_shared_download", Mode::async, "id"},
    {"resume_shared_download", Mode::async, "id"},
    {"cancel_shared_download", Mode::async, "id"},
    {"start_remote_access", Mode::async, "peerId"},
    {"request_remote_reselect", Mode::async, "peerId"},
    {"stop_remote_access", Mode::async, "peerId"},
    {"remote_access_alive", Mode::async, "peerId"},
    {"list_remote_access", Mode::async, "peerId"},
    {"remote_access_preview_url", Mode::sync, "peerId"},
    {"download_remote_access_file", Mode::async, "peerId"},
    {"start_remote_download", Mode::async, "peerId"},
    {"pause_remote_download", Mode::async, "id"},
    {"resume_remote_download", Mode::async, "id"},
    {"cancel_remote_download", Mode::async, "id"},
    {"download_remote_access_selection", Mode::async, "peerId"},
    {"prepare_remote_drag", Mode::async, "peerId"},
    {"export_data", Mode::async, "target"},
    {"preview_import", Mode::async, "path"},
    {"import_data", Mode::async, "path"},
    {"list_backups", Mode::sync, ""},
    {"restore_backup", Mode::async, "name"},
    {"data_usage", Mode::async, ""},
    {"start_screenshot", Mode::sync, ""},
    {"screenshot_capture", Mode::sync, ""},
    {"finish_screenshot", Mode::sync, "rect"},
    {"favorite_screenshot", Mode::sync, "rect"},
    {"cancel_screenshot", Mode::sync, ""},
    {"set_screenshot_enabled", Mode::sync, "enabled"},
    {"set_screenshot_hotkey", Mode::sync, "hotkey"},
    {"set_screenshot_hotkey_recording", Mode::sync, "recording"},
};

// called stays false until the responder runs, which keeps "no answer yet" apart from an answer
// with ok false.
struct Answer {
  bool called = false;
  bool ok = false;
  std::string payload;
};

// Something to capture, so that start_screenshot's body runs to its end.
class TinyScreen final : public platform::ScreenGrabber {
 public:
  // Four pixels at three bytes each make the 12 bytes; a change of size has to change the buffer
  // length with it.
  std::expected<platform::ScreenImage, std::string> capture_screen() override {
    return platform::ScreenImage{2, 2, std::vector<std::uint8_t>(12, 0x80)};
  }
  std::optional<HoverRect> window_under_pointer() override { return std::nullopt; }
};

// The hooks set up in the constructor capture this and are kept by the table, so a fixture must
// not be copied or moved: the table in the copy would still write to the first fixture's lists.
struct TableFixture : testing::StateFixture {
  std::shared_ptr<testing::RecordingDesktop> desktop = std::make_shared<testing::RecordingDesktop>();
  std::vector<std::string> opened, revealed;
  CommandTable table;

  TableFixture() {
    CommandDeps deps;
    deps.desktop = desktop;
    deps.files.clipboard = std::make_shared<testing::FakeClipboard>();
    // Paths from open_path and addresses from open_url share the list opened, in call order;
    // revealed is kept apart, so a test can tell opening from revealing.
    deps.files.open_path = [this](const std::string& p) { opened.push_back(p); };
    deps.files.reveal = [this](const std::string& p) { revealed.push_back(p); };
    deps.files.open_url = [this](const std::string& u) { opened.push_back(u); };
    deps.screenshot.session = std::make_shared<ScreenshotSession>(std::make_shared<TinyScreen>(), nullptr);
    table = build_command_table(deps);
  }

  // Dispatches without running the runtime: a synchronous command has
  // answered on return, an asynchronous one only once the runtime runs.
  std::pair<Answer, Answer> probe(std::string name, std::optional<std::string> args) {
    // Shared with the responder, which an asynchronous command may hold until its work is done;
    // the Answer then lives as long as either side needs it.
    auto before = std::make_shared<Answer>();
    bool known = table.dispatch(CommandCall{std::move(name), std::move(args),
                                            [before](bool ok, std::string p) {
                                              *before = {true, ok, std::move(p)};
                                            }},
                                CommandContext{state, &app}, app.runtime());
    EXPECT_TRUE(known);
    // This has to be a copy taken before the runtime runs, because a later answer overwrites the
    // shared one. For a synchronous command both halves of the returned pair are the same.
    Answer at_once = *before;
    // run() returns once there is no work left and leaves the context stopped. Without restart()
    // the run() of the next probe would return at once, and an asynchronous command would seem
    // never to answer.
    app.io.run();
    app.io.restart();
    return {at_once, *before};
  }
};

TEST(CommandTable, NamesModesAndFirstKeys) {
  // One fixture serves all rows, so the bodies of the keyless commands run in list order on the
  // same state. get_history, for one, runs after reset_app, restart_app and exit_app.
  TableFixture f;
  // Equal sizes together with contains() for each row make the two sets of names match, as long as
  // no name is listed twice. A newly registered command therefore fails here until it gets its
  // row.
  EXPECT_EQ(f.table.size(), std::size(kCommands));
  for (const Expected& c : kCommands) {
    SCOPED_TRACE(std::string(c.name));
    ASSERT_TRUE(f.table.contains(c.name));
    // A key-taking command reads its first key and stops there when the call
    // carries bytes; a command without keys runs its body.
    auto [at_once, finally] =
        f.probe(std::string(c.name), c.first_key.empty() ? std::optional<std::string>("{}") : std::nullopt);
    // Checks both directions: get_config must give called as true at once, while start_app must
    // still be unanswered here and have its answer only after the run.
    EXPECT_EQ(at_once.called, c.mode == Mode::sync);
    ASSERT_TRUE(finally.called);
    if (!c.first_key.empty()) {
      EXPECT_FALSE(finally.ok);
      // For set_nickname the payload has to open with a quotation mark, then name the key nickname
      // and the command set_nickname. The text after the command name is left open, so the reason
      // may be worded freely.
      EXPECT_TRUE(finally.payload.starts_with("\"invalid args `" + std::string(c.first_key) + "` for command `" +
                                              std::string(c.name) + "`"))
          << finally.payload;
    } else {
      // With "{}" the keyless commands must succeed, apart from check_update, the one row that
      // sets fails_alone.
      EXPECT_EQ(finally.ok, !c.fails_alone) << finally.payload;
    }
  }
}

TEST(CommandTable, UnknownNamesAreAnsweredByTheApplication) {
  // Declared before the application so that they outlive it: locals are destroyed in reverse
  // order, and the application is given both the folder and the app.
  testing::TempDir dir;
  testing::FakeApp app;
  SetupOptions options;
  options.data_dir = dir.path() / "data";
  // Answers for HOME alone, with a folder inside the temporary one; other variables look unset, so
  // the settings of the machine running the test do not leak in through this hook.
  options.env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return (dir.path() / "home").string();
    return std::nullopt;
  };
  options.history.start_saving_thread = false;
  Application application(options, CommandDeps{});
  ASSERT_TRUE(application.setup(app));

  auto call = [&](std::string name, std::string args) {
    // The responder refers to this local, so the answer has to arrive before the lambda returns.
    // Draining the io context below gives an asynchronous answer its chance to do so.
    Answer a;
    application.dispatch(app, CommandCall{std::move(name), std::move(args), [&a](bool ok, std::string p) {
                                            a = {true, ok, std::move(p)};
                                          }});
    app.io.run();
    app.io.restart();
    return a;
  };
  // Near misses of real names: one letter short, another case, a trailing space, one letter more.
  // The last has 33 characters, one more than download_remote_access_selection, the longest name
  // in the list. Names must match exactly, and the answer repeats the name as it was sent,
  // trailing space included.
  for (const std::string& name :
       std::vector<std::string>{"exit_ap", "Get_config", "get_config ", "get_configs", std::string(33, 'a')}) {
    Answer a = call(name, "{}");
    ASSERT_TRUE(a.called) << name;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "\"Command " + name + " not found\"");
  }
  Answer config = call("get_config", "{}");
  ASSERT_TRUE(config.ok);
  EXPECT_NE(config.payload.find("\"selfId\""), std::string::npos);
  // The key extra is unknown to the command and must be ignored. A folder does not count as an
  // existing file, so "/" gives false.
  Answer exists = call("file_exists", R"({"path":"/","extra":1})");
  EXPECT_TRUE(exists.ok);
  EXPECT_EQ(exists.payload, "false");
}

TEST(CommandTable, SmallBodies) {
  TableFixture f;
  testing::write_file(f.dir.path() / "f.txt", "x");
  // Keeps only the answer after the run, so synchronous and asynchronous commands can be called
  // alike.
  auto run = [&](std::string name, std::string args) { return f.probe(std::move(name), std::move(args)).second; };

  // The path need not exist: it goes to the hook as it is, and a command without a result answers
  // null.
  EXPECT_EQ(run("open_path", R"({"path":"/nowhere"})").payload, "null");
  EXPECT_EQ(run("reveal_in_folder", R"({"path":"/tmp"})").payload, "null");
  EXPECT_EQ(f.opened, std::vector<std::string>{"/nowhere"});
  EXPECT_EQ(f.revealed, std::vector<std::string>{"/tmp"});
  EXPECT_EQ(run("is_store_build", "{}").payload, "false");
  EXPECT_EQ(run("get_notes", "{}").payload, "[]");
  // There are no notes at this point, so the id matches nothing; that is no error and answers
  // null.
  EXPECT_EQ(run("set_note_color", R"({"id":"none","color":"red"})").payload, "null");
  // open_images takes start as text.
  auto images = run("open_images", R"({"paths":[],"start":3})");
  EXPECT_FALSE(images.ok);
  EXPECT_NE(images.payload.find("invalid type"), std::string::npos) << images.payload;

  auto note = run("create_note", R"({"title":"t","content":"c","color":"red","source":"manual"})");
  ASSERT_TRUE(note.ok) << note.payload;
  auto parsed = json::read<Note>(note.payload);
  ASSERT_TRUE(parsed);
  // delete_note answers with the note it removed, in the same JSON text that create_note gave. The
  // id is pasted into the arguments unescaped, which works only while ids hold no quotes or
  // backslashes.
  EXPECT_EQ(run("delete_note", R"({"id":")" + parsed->id + R"("})").payload, note.payload);
  EXPECT_EQ(run("get_notes", "{}").payload, "[]");

  // Results keep the order of the request. The file has one byte and so size 1, while the folder
  // "/" is reported as not existing, with size 0 and its whole path as its name.
  auto inspected = run("inspect_files", R"({"paths":[")" + (f.dir.path() / "f.txt").string() + R"(","/"]})");
  EXPECT_EQ(inspected.payload,
            R"([{"path":")" + (f.dir.path() / "f.txt").string() +
                R"(","name":"f.txt","size":1,"exists":true},{"path":"/","name":"/","size":0,"exists":false}])");

  // A pending share is handed out once: the first call returns it, with the absent peer as JSON
  // null, and the second finds nothing left.
  f.state->settings.add_pending_share(std::nullopt, {"/a"});
  EXPECT_EQ(run("take_pending_share", "{}").payload, R"({"peerId":null,"paths":["/a"]})");
  EXPECT_EQ(run("take_pending_share", "{}").payload, "null");

  // A drag-out goes to the desktop with its one path; a refusal is the answer's text.
  EXPECT_EQ(run("start_native_drag", R"({"path":"/a b"})").payload, "null");
  f.desktop->drag_refusal = "drag-out needs the desktop window";
  auto refused = run("start_native_drag", R"({"path":"/c"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "\"drag-out needs the desktop window\"");
  // The refused path is recorded too, which shows that the refusal came from the desktop and not
  // from a check before it.
  EXPECT_EQ(f.desktop->drags, (std::vector<std::vector<std::string>>{{"/a b"}, {"/c"}}));

  // The language switch renames the main window and refreshes the tray.
  EXPECT_EQ(run("i18n_set_lang", R"({"lang":"en-US"})").payload, "null");
  EXPECT_EQ(f.app.main->title(), i18n::translate("app.name"));
  EXPECT_EQ(f.desktop->tray_text_refreshes, 1);
  // translate() takes no state, so the language is shared by the whole process; leaving it at
  // en-US would carry over into tests that run later.
  run("i18n_set_lang", R"({"lang":"zh"})");
}

}  // namespace
}  // namespace corvane
