// The shell in browser mode, as a real process driven over the real bridge.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "probe_support.hpp"

namespace corvane::shell::testing {
namespace {

// What a test may vary about one probe run. Setting `args` replaces the whole default list, so a
// test that passes its own has to repeat "--no-window" to stay in browser mode.
struct ProbeOptions {
  std::vector<std::string> args{"--no-window"};
  std::map<std::string, std::string> env;
  bool test_hooks = true;
  std::optional<fs::path> data;  // default: <tmp>/data
  std::optional<fs::path> cwd;
};

// One probe process with its own temporary folders.
struct Probe {
  // Members are destroyed in reverse order, so `child` goes before the folder that it runs in by
  // default and writes its stderr to.
  TempDir tmp;
  fs::path data;
  std::unique_ptr<Child> child;
  // Filled by await_url(); a Bridge built from it earlier has no real address to talk to.
  UiAddress ui;
  std::string url;

  // Launches the process without waiting for its URL, so a test can also watch a run that is meant
  // to fail at startup.
  explicit Probe(ProbeOptions o = {}) { start(std::move(o)); }

  void start(ProbeOptions o) {
    // A folder given by the test outlives this probe's own temporary one, which lets two runs
    // share their data.
    data = o.data.value_or(tmp.path / "data");
    // Data and configuration both point below the temporary folder, so a run does not touch the
    // user's own settings or autostart entries.
    std::map<std::string, std::string> env{{"CORVANE_DATA_DIR", data.string()},
                                           {"XDG_CONFIG_HOME", (tmp.path / "config").string()},
                                           {"CORVANE_TEST_HOOKS", o.test_hooks ? "1" : "<unset>"},
                                           {"CORVANE_DIALOG_QUEUE", "<unset>"},
                                           {"DISPLAY", "<unset>"},
                                           {"WAYLAND_DISPLAY", "<unset>"}};
    // The test's entries are applied last and replace a default of the same name, which is how a
    // dialog queue gets past its "<unset>" default.
    for (const auto& [k, v] : o.env) env[k] = v;
    std::vector<std::string> argv{SHELL_PROBE_PATH};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    child = std::make_unique<Child>(argv, env, o.cwd.value_or(tmp.path), tmp.path / "stderr.txt");
  }

  // Reads the URL line; false when none came.
  bool await_url() {
    // Takes one line off the child's output, so this is called once per process.
    auto line = child->read_line();
    if (!line || !line->starts_with("CorVane UI: ")) return false;
    // 12 is the length of "CorVane UI: ". `url` is set even when the parse below fails, while `ui`
    // changes only on success.
    url = line->substr(12);
    auto parsed = parse_ui_url(url);
    if (!parsed) return false;
    ui = *parsed;
    return true;
  }

  // Ends the probe through its own exit command, so await_url() must have succeeded before. A
  // process still running after 20 seconds gives -1, which a test expecting 0 reports as a
  // failure.
  int stop() {
    Bridge(ui).value("probe_exit", {{"code", 0}});
    if (!child->wait_exit(20s)) return -1;
    return child->exit_code();
  }
};

// A macro, because a failed ASSERT returns only from the function it stands in. Inside a helper it
// would let the test run on with an unset address.
#define START_PROBE(p) ASSERT_TRUE((p).await_url()) << (p).child->stderr_text();

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, so a caller
// that cares has to check for the file itself.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellBrowser, PrintsOneUrlLineWritesUiUrlAndEndsOnExit) {
  Probe p;
  START_PROBE(p);
  // The file holds exactly the printed URL plus a newline, so another program can find the running
  // UI without reading its output.
  EXPECT_EQ(read_file(p.data / "ui-url"), p.url + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((p.data / "ui-url").c_str(), &st), 0);
  // The mask strips the file type bits from the mode; what remains must be read and write for the
  // owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The application's own commands reach its dispatcher with the window label.
  Bridge b(p.ui);
  auto info = b.value("probe_info");
  EXPECT_EQ(info["window"], "main");
  EXPECT_FALSE(info["native"].get<bool>());
  auto log = b.value("probe_log");
  // Stops the test before log[0] and log[1] are read from a log that is too short.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "setup-begin");
  EXPECT_EQ(log[1], "setup-end");
  auto unknown = b.call("no_such_command");
  EXPECT_FALSE(unknown.ok);

  // 7 differs from 0 and from the codes 1 and 2 of a failed start, so it can only have come from
  // this request.
  b.value("probe_exit", {{"code", 7}});
  ASSERT_TRUE(p.child->wait_exit(20s));
  EXPECT_EQ(p.child->exit_code(), 7) << p.child->stderr_text();
  // The count includes the line await_url() has already taken, so nothing else was printed to
  // stdout during the whole run.
  EXPECT_EQ(p.child->all_lines().size(), 1u);
}

TEST(ShellBrowser, SignalEndsTheProcessCleanly) {
  Probe p;
  START_PROBE(p);
  ::kill(p.child->pid(), SIGTERM);
  // SIGTERM's default action would kill the process without a normal exit, so code 0 shows that
  // the signal was handled as a request to shut down.
  ASSERT_TRUE(p.child->wait_exit(20s));
  EXPECT_EQ(p.child->exit_code(), 0) << p.child->stderr_text();
}

TEST(ShellBrowser, ShellCommandsAreCheckedAgainstThePermissionSet) {
  Probe p;
  START_PROBE(p);
  Bridge main(p.ui, "main");
  // Gives the second label a real window state, which the title, the always-on-top flag and the
  // window list are read from further down.
  main.value("probe_create_window", {{"label", "screenshot"}});
  Bridge shot(p.ui, "screenshot");

  struct Case {
    std::string cmd;
    json args;
    bool allowed;
  };
  // Nine commands that must be refused and three that must pass. The allowed dialog succeeds
  // although nobody can answer it, because a dismissed dialog is a null result and not an error.
  const std::vector<Case> cases = {
      {"plugin:window|hide", json::object(), false},
      {"plugin:window|maximize", json::object(), false},
      {"plugin:window|set_title", {{"title", "x"}}, false},
      {"plugin:window|set_min_size", json::object(), false},
      {"plugin:window|create", json::object(), false},
      {"plugin:dialog|ask", {{"message", "?"}}, false},
      {"plugin:dialog|confirm", {{"message", "?"}}, false},
      {"plugin:shell|open", {{"path", "/"}}, false},
      {"plugin:app|name", json::object(), false},
      {"plugin:window|set_always_on_top", {{"value", true}}, true},
      {"plugin:dialog|open", json::object(), true},
      {"plugin:app|version", json::object(), true},
  };
  // Both windows run the full table, 24 calls in total. The allowed set_always_on_top call also
  // leaves its mark on each window, and the checks after the loop rely on that.
  for (Bridge* b : {&main, &shot}) {
    for (const auto& c : cases) {
      auto r = b->call(c.cmd, c.args);
      EXPECT_EQ(r.ok, c.allowed) << c.cmd << " -> " << r.value.dump();
      if (!c.allowed) {
        // The text matters as well as the failure, since a command refused for a bad argument or
        // an unknown name would also come back with ok false.
        EXPECT_NE(r.value.get<std::string>().find("is not allowed"), std::string::npos) << r.value.dump();
      }
    }
  }
  EXPECT_EQ(main.value("plugin:app|version"), "0.1.169");
  EXPECT_EQ(main.value("plugin:app|identifier"), "com.merivosca.corvane");
  EXPECT_EQ(main.value("plugin:app|supports_multiple_windows"), true);
  EXPECT_TRUE(main.value("plugin:window|is_always_on_top").get<bool>());
  EXPECT_TRUE(shot.value("plugin:window|is_always_on_top").get<bool>());
  // Two plain strings make a JSON array here, so the order of the window labels is compared too.
  EXPECT_EQ(main.value("plugin:window|get_all_windows"), json({"main", "screenshot"}));
  EXPECT_EQ(shot.value("plugin:window|title"), "截图");
  // An allowed command the desktop does not offer says so.
  auto image = main.call("plugin:image|new");
  EXPECT_FALSE(image.ok);
  EXPECT_NE(image.value.get<std::string>().find("not supported"), std::string::npos);
}

TEST(ShellBrowser, TestHooksAreClosedWithoutTheirSwitch) {
  Probe p(ProbeOptions{.test_hooks = false});
  START_PROBE(p);
  Bridge b(p.ui);
  // The hook command gets the same refusal as a command outside the permission set.
  auto r = b.call("plugin:test|window_state");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("is not allowed"), std::string::npos);
}

// There is no real window in this mode. Each operation changes a recorded state, and the queries
// and the window_state hook read it back.
TEST(ShellBrowser, WindowOperationsAreKeptAsState) {
  Probe p;
  START_PROBE(p);
  Bridge b(p.ui);
  // Subscribed before the first resize, so that its event is waiting when next_event() asks for
  // it.
  b.listen("window-resized");

  auto s = b.value("plugin:test|window_state");
  EXPECT_EQ(s["label"], "main");
  EXPECT_EQ(s["title"], "澈舟文件传输");
  EXPECT_FALSE(s["visible"].get<bool>());
  EXPECT_FALSE(s["decorated"].get<bool>());
  EXPECT_EQ(s["innerSize"], json({{"width", 1080}, {"height", 740}}));
  EXPECT_EQ(s["minInnerSize"], json({{"width", 900}, {"height", 620}}));
  // Half of what the window leaves free: (1920 - 1080) / 2 = 420 and (1080 - 740) / 2 = 170.
  EXPECT_EQ(s["outerPosition"], json({{"x", 420}, {"y", 170}}));  // centred on 1920 x 1080
  // The one connection counted is this test's own bridge.
  EXPECT_EQ(s["connections"], 1);

  b.value("plugin:window|show");
  EXPECT_TRUE(b.value("plugin:window|is_visible").get<bool>());
  // Both sides lie below the minimum of 900 x 620. The request succeeds and is raised to the
  // minimum instead of being refused.
  b.value("plugin:window|set_size", {{"width", 500}, {"height", 400}});
  EXPECT_EQ(b.value("plugin:window|inner_size"), json({{"width", 900}, {"height", 620}}));
  auto resized = b.next_event();
  ASSERT_TRUE(resized);
  EXPECT_EQ((*resized)["event"], "window-resized");
  // The event carries the size that was applied, not the 500 x 400 that was asked for.
  EXPECT_EQ((*resized)["payload"], json({{"width", 900}, {"height", 620}}));
  // A fractional width is accepted and comes back as whole pixels. The outer size equals the size
  // that was set, as the window has no decorations.
  b.value("plugin:window|set_size", {{"width", 1300.4}, {"height", 800}});
  EXPECT_EQ(b.value("plugin:window|outer_size"), json({{"width", 1300}, {"height", 800}}));
  // Negative coordinates are valid, since a window may hang over the edge of the screen.
  b.value("plugin:window|set_position", {{"x", -8}, {"y", 40}});
  EXPECT_EQ(b.value("plugin:window|outer_position"), json({{"x", -8}, {"y", 40}}));

  b.value("plugin:window|minimize");
  EXPECT_TRUE(b.value("plugin:window|is_minimized").get<bool>());
  b.value("plugin:window|unminimize");
  b.value("plugin:window|set_focus");
  EXPECT_TRUE(b.value("plugin:window|is_focused").get<bool>());
  EXPECT_EQ(b.value("probe_focus_query"), true);
  // Stands in for the desktop taking the focus away. The application's own focus query must follow
  // the same state that set_focus changed.
  b.value("plugin:test|window_event", {{"event", "blur"}});
  EXPECT_EQ(b.value("probe_focus_query"), false);

  b.value("plugin:window|request_user_attention", {{"value", "critical"}});
  EXPECT_EQ(b.value("plugin:test|window_state")["attention"], "critical");
  // A null value withdraws the request, so the state goes back to null.
  b.value("plugin:window|request_user_attention", {{"value", nullptr}});
  EXPECT_EQ(b.value("plugin:test|window_state")["attention"], nullptr);

  EXPECT_FALSE(b.value("plugin:window|is_maximized").get<bool>());
  b.value("plugin:window|internal_toggle_maximize");
  EXPECT_TRUE(b.value("plugin:window|is_maximized").get<bool>());
  b.value("plugin:window|start_dragging");

  // Closing hides; the process and the page's connection live on.
  b.value("plugin:window|close");
  EXPECT_FALSE(b.value("plugin:window|is_visible").get<bool>());
  auto log = b.value("probe_log");
  // The application is told about the close, with the label of the window, even though the window
  // is only hidden.
  EXPECT_NE(std::find(log.begin(), log.end(), "window-closed:main"), log.end());
  EXPECT_TRUE(p.child->running());
  // stop() talks over the bridge, so it also shows that the process still answers after the close.
  EXPECT_EQ(p.stop(), 0) << p.child->stderr_text();
}

TEST(ShellBrowser, WindowCommandsRefuseBadArguments) {
  Probe p;
  START_PROBE(p);
  Bridge b(p.ui);
  // One flaw per entry: a string for a number, a zero and a huge size, a missing y, a number for a
  // boolean, an unknown attention level, an unknown window and a missing point.
  const std::vector<std::pair<std::string, json>> bad = {
      {"plugin:window|set_size", {{"width", "wide"}, {"height", 10}}},
      {"plugin:window|set_size", {{"width", 0}, {"height", 10}}},
      {"plugin:window|set_size", {{"width", 1e12}, {"height", 10}}},
      {"plugin:window|set_position", {{"x", 1}}},
      {"plugin:window|set_always_on_top", {{"value", 1}}},
      {"plugin:window|request_user_attention", {{"value", "loud"}}},
      {"plugin:window|show", {{"label", "nowhere"}}},
      {"plugin:window|monitor_from_point", json::object()},
  };
  for (const auto& [cmd, args] : bad) {
    auto r = b.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " " << args.dump();
    // A refusal carries its reason as plain text, which the other tests search for known phrases.
    EXPECT_TRUE(r.value.is_string());
  }
  // Nothing changed.
  auto s = b.value("plugin:test|window_state");
  EXPECT_EQ(s["innerSize"], json({{"width", 1080}, {"height", 740}}));
  EXPECT_FALSE(s["alwaysOnTop"].get<bool>());
  EXPECT_EQ(s["attention"], nullptr);
  EXPECT_EQ(b.value("plugin:window|monitor_from_point", {{"x", 5}, {"y", 5}})["size"],
            json({{"width", 1920}, {"height", 1080}}));
  // A point beyond the 1920 pixel wide monitor is a valid question with the answer null, unlike
  // the missing point above, which is refused.
  EXPECT_EQ(b.value("plugin:window|monitor_from_point", {{"x", 5000}, {"y", 5}}), nullptr);
}

TEST(ShellBrowser, DialogsAnswerFromTheQueueInOrder) {
  TempDir q;
  const fs::path queue = q.path / "answers.jsonl";
  std::ofstream(queue) << "\"/tmp/a.txt\"\n"
                          "[\"/x\",\"/y\"]\n"
                          "\n"
                          "\"/save/here.txt\"\n"
                          "true\n"
                          "not json\n"
                          "42\n";
  Probe p(ProbeOptions{.env = {{"CORVANE_DIALOG_QUEUE", queue.string()}}});
  START_PROBE(p);
  Bridge b(p.ui);
  // The queue stands in for a user, so the page may ask.
  EXPECT_EQ(b.value("plugin:dialog|available"), true);
  EXPECT_EQ(b.value("plugin:dialog|open", {{"options", {{"title", "Pick"}}}}), "/tmp/a.txt");
  EXPECT_EQ(b.value("plugin:dialog|open", {{"multiple", true}}), json({"/x", "/y"}));
  EXPECT_EQ(b.value("plugin:dialog|save", {{"defaultPath", "/tmp/n.txt"}}), "/save/here.txt");
  EXPECT_EQ(b.value("plugin:dialog|message", {{"message", "Sure?"}, {"buttons", "okCancel"}, {"kind", "warning"}}),
            true);
  auto not_json = b.call("plugin:dialog|open");
  ASSERT_FALSE(not_json.ok);
  EXPECT_NE(not_json.value.get<std::string>().find("line 6 is not JSON"), std::string::npos) << not_json.value;
  // The unreadable line was used up by the failed call, so this one meets 42, which is valid JSON
  // but no path.
  auto wrong_shape = b.call("plugin:dialog|save");
  ASSERT_FALSE(wrong_shape.ok);
  EXPECT_NE(wrong_shape.value.get<std::string>().find("does not fit the save dialog"), std::string::npos);
  // An empty queue is a dismissed dialog.
  EXPECT_EQ(b.value("plugin:dialog|open"), nullptr);
  // A dismissed message box answers false, where the file dialogs answer null.
  EXPECT_EQ(b.value("plugin:dialog|message", {{"message", "?"}}), false);
  // Bad requests are refused before the queue is touched.
  EXPECT_FALSE(b.call("plugin:dialog|message").ok);
  EXPECT_FALSE(b.call("plugin:dialog|open", {{"multiple", "yes"}}).ok);
  EXPECT_FALSE(b.call("plugin:dialog|open", {{"filters", {{{"name", "x"}}}}}).ok);
  // The file is read again while the probe runs, so a queue that has run dry can be refilled.
  std::ofstream(queue, std::ios::app) << "\"/late.txt\"\n";
  EXPECT_EQ(b.value("plugin:dialog|open"), "/late.txt");
}

TEST(ShellBrowser, DialogsWithoutAQueueReportDismissed) {
  Probe p;
  START_PROBE(p);
  Bridge b(p.ui);
  // Without a display nothing could show one; the page says so itself.
  EXPECT_EQ(b.value("plugin:dialog|available"), false);
  // The same answers as from a queue that has run dry, so a caller handles both cases alike.
  EXPECT_EQ(b.value("plugin:dialog|open", {{"directory", true}}), nullptr);
  EXPECT_EQ(b.value("plugin:dialog|save"), nullptr);
  EXPECT_EQ(b.value("plugin:dialog|message", {{"message", "m"}}), false);
}

TEST(ShellBrowser, AutostartWritesTheXdgEntry) {
  Probe p;
  START_PROBE(p);
  Bridge b(p.ui);
  // Lies below the XDG_CONFIG_HOME that the probe was started with.
  const fs::path entry = p.tmp.path / "config" / "autostart" / "com.merivosca.corvane.desktop";
  EXPECT_EQ(b.value("plugin:autostart|is_enabled"), false);
  EXPECT_EQ(b.value("plugin:autostart|enable"), nullptr);
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=澈舟文件传输\n"), std::string::npos);
  // The leading newline ties the key to the start of a line. The path is quoted because it may
  // hold spaces, and compared in canonical form so that a symlink in the build path makes no
  // difference.
  EXPECT_NE(text.find("\nExec=\"" + fs::canonical(SHELL_PROBE_PATH).string() + "\"\n"), std::string::npos) << text;
  EXPECT_EQ(b.value("plugin:autostart|is_enabled"), true);
  // A desktop's settings may switch the entry off without removing it.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  // The file still exists here, so the answer has to come from its contents.
  EXPECT_EQ(b.value("plugin:autostart|is_enabled"), false);
  EXPECT_EQ(b.value("plugin:autostart|disable"), nullptr);
  EXPECT_FALSE(fs::exists(entry));
  // Disabling twice succeeds, as a missing entry is already the wanted result.
  EXPECT_EQ(b.value("plugin:autostart|disable"), nullptr);
  EXPECT_EQ(b.value("plugin:autostart|is_enabled"), false);
}

TEST(ShellBrowser, DragOutNeedsTheWindowAndPagesHearEvents) {
  Probe p;
  START_PROBE(p);
  Bridge main(p.ui, "main"), other(p.ui, "main"), shot(p.ui, "screenshot");
  // Well-formed drags are answered that only the desktop window drags out.
  for (const json& args : {json{{"item", {"/tmp/a"}}, {"image", ""}, {"mode", "copy"}}, json{{"item", "/tmp/a"}}}) {
    // `item` may be a list or a single path, and image and mode may be left out. Both forms pass
    // the argument check and fail only for want of a window.
    const auto r = main.call("plugin:drag|start_drag", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "drag-out needs the desktop window") << args;
  }
  // An empty list, a number in place of a path and an unknown mode are refused as well.
  EXPECT_FALSE(main.call("plugin:drag|start_drag", {{"item", json::array()}}).ok);
  EXPECT_FALSE(main.call("plugin:drag|start_drag", {{"item", {1}}}).ok);
  EXPECT_FALSE(main.call("plugin:drag|start_drag", {{"item", {"/a"}}, {"mode", "link"}}).ok);

  // `other` shares the label "main" with the sender but is a connection of its own, so it shows
  // what a second page of that window would receive.
  other.listen("lan-event");
  other.listen("note");
  shot.listen("note");
  // The core's events reach the pages through the event hub's window sink.
  main.value("probe_emit", {{"event", "lan-event"}, {"payload", {{"event", "notice"}, {"payload", "hi"}}}});
  auto e = other.next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["event"], "lan-event");
  // The outer payload is what the event carried; the inner one is a field of the core's own
  // message inside it.
  EXPECT_EQ((*e)["payload"]["payload"], "hi");
  // A page's event to one window, then to all: the other window sees only the second.
  main.value("plugin:event|emit_to", {{"target", "screenshot"}, {"event", "note"}, {"payload", 1}});
  main.value("plugin:event|emit", {{"event", "note"}, {"payload", 2}});
  auto first_shot = shot.next_event();
  ASSERT_TRUE(first_shot);
  EXPECT_EQ((*first_shot)["payload"], 1);
  auto first_other = other.next_event();
  ASSERT_TRUE(first_other);
  // Had the event for "screenshot" leaked to this window, 1 would have arrived first.
  EXPECT_EQ((*first_other)["payload"], 2);
  EXPECT_FALSE(main.call("plugin:event|emit", {{"event", "bad name!"}}).ok);
}

TEST(ShellBrowser, TrayShowsTheMainWindowAndStopsTheBlink) {
  Probe p;
  START_PROBE(p);
  Bridge b(p.ui);
  EXPECT_EQ(b.value("plugin:test|tray_state")["created"], false);
  b.value("probe_tray", {{"show", "Show window"}, {"quit", "Quit"}, {"tooltip", "澈舟文件传输"}});
  // The second set of texts replaces the first, and the state read next must show the new ones.
  b.value("probe_tray_texts", {{"show", "显示窗口"}, {"quit", "退出程序"}, {"tooltip", "澈舟"}});
  auto t = b.value("plugin:test|tray_state");
  EXPECT_EQ(t["created"], true);
  EXPECT_EQ(t["shown"], false);  // no tray host in browser mode
  EXPECT_EQ(t["show"], "显示窗口");
  EXPECT_EQ(t["tooltip"], "澈舟");
  // Minimized and asking for attention, the window gives the tray action something to undo.
  b.value("plugin:window|minimize");
  b.value("plugin:window|request_user_attention", {{"value", "critical"}});
  b.value("plugin:test|tray_action", {{"item", "tray-show"}});
  auto s = b.value("plugin:test|window_state");
  EXPECT_TRUE(s["visible"].get<bool>());
  EXPECT_FALSE(s["minimized"].get<bool>());
  EXPECT_TRUE(s["focused"].get<bool>());
  EXPECT_EQ(s["attention"], nullptr);
  t = b.value("plugin:test|tray_state");
  EXPECT_EQ(t["image"], "normal");
  EXPECT_EQ(t["imageChanges"], 1);
  // Quitting from the tray ends the process by itself, so stop() is not needed here.
  b.value("plugin:test|tray_action", {{"item", "tray-quit"}});
  ASSERT_TRUE(p.child->wait_exit(20s));
  EXPECT_EQ(p.child->exit_code(), 0) << p.child->stderr_text();
}

TEST(ShellBrowser, TrayOffersTheDevicesToSendTo) {
  TempDir answers;
  const fs::path queue = answers.path / "dialogs.txt";
  write_tray_dialog_answers(queue);
  Probe p(ProbeOptions{.env = {{"CORVANE_DIALOG_QUEUE", queue.string()}}});
  START_PROBE(p);
  Bridge b(p.ui);
  // The window mode test runs the same check. The log is handed over as a function so that the
  // check can fetch it afresh when it needs it.
  check_tray_devices(b, [&] { return b.value("probe_log"); });
}

TEST(ShellBrowser, FixedUiPortAndABusyOne) {
  const std::uint16_t port = free_port();
  Probe a(ProbeOptions{.args = {"--no-window", "--ui-port", std::to_string(port)}});
  START_PROBE(a);
  EXPECT_EQ(a.ui.port, port);
  // Another data folder asking for the same port cannot have it.
  Probe b(ProbeOptions{.args = {"--no-window", "--ui-port", std::to_string(port)}});
  EXPECT_FALSE(b.await_url());
  ASSERT_TRUE(b.child->wait_exit(20s));
  // Code 1 is a start that failed at run time; the malformed port below gives 2.
  EXPECT_EQ(b.child->exit_code(), 1);
  EXPECT_NE(b.child->stderr_text().find("cannot start the UI server"), std::string::npos) << b.child->stderr_text();
  // A port that is not a number ends the run at once, so the test waits for the exit and not for a
  // URL.
  Probe c(ProbeOptions{.args = {"--no-window", "--ui-port", "http"}});
  ASSERT_TRUE(c.child->wait_exit(20s));
  EXPECT_EQ(c.child->exit_code(), 2);
}

TEST(ShellBrowser, TheNextRunTakesTheSamePortWhenFree) {
  TempDir shared;
  const fs::path data = shared.path / "data";
  std::uint16_t first = 0;
  {
    // The block ends the first probe before the second starts; otherwise the port would still be
    // taken.
    Probe a(ProbeOptions{.data = data});
    START_PROBE(a);
    first = a.ui.port;
    EXPECT_EQ(a.stop(), 0);
  }
  Probe b(ProbeOptions{.data = data});
  START_PROBE(b);
  // Neither run names a port, so the data folder is what links the two.
  EXPECT_EQ(b.ui.port, first);
}

}  // namespace
}  // namespace corvane::shell::testing
