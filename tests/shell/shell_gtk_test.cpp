// Window mode under Xvfb: the GTK window with WebKitGTK opens the page, keeps
// its settings, hides on close while the process lives on. A screenshot is
// kept under build/test/artifacts/.

#include <gtest/gtest.h>

#include <future>

#include "platform/linux/clipboard/gtk_clipboard.hpp"
#include "probe_support.hpp"
#include "shell/shell.hpp"
#include "support/xvfb.hpp"

namespace corvane::shell::testing {
namespace {

// The probe in window mode on `display`, with its page.
std::unique_ptr<Child> start_window_probe(const fs::path& tmp, const std::string& display,
                                          const std::string& dialog_queue = "<unset>") {
  fs::create_directories(tmp / "run");
  // The XDG rules ask for a runtime folder that only its owner can enter, which is mode 0700.
  fs::permissions(tmp / "run", fs::perms::owner_all);
  // No "--no-window" here, so the probe opens real windows. The Wayland variable carries the unset
  // marker to keep GTK on the given X display and out of the session the tests run in.
  return std::make_unique<Child>(
      std::vector<std::string>{SHELL_PROBE_PATH},
      std::map<std::string, std::string>{{"CORVANE_DATA_DIR", (tmp / "data").string()},
                                         {"CORVANE_DIALOG_QUEUE", dialog_queue},
                                         {"CORVANE_TEST_HOOKS", "1"},
                                         {"PROBE_PAGE", "1"},
                                         {"DISPLAY", display},
                                         {"WAYLAND_DISPLAY", "<unset>"},
                                         {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                         {"NO_AT_BRIDGE", "1"},
                                         // GTK and WebKit keep caches for the life of the process.
                                         {"ASAN_OPTIONS", "detect_leaks=0"}},
      tmp, tmp / "probe.txt");
}

TEST(ShellWindowMode, OpensThePageHidesOnCloseAndLivesOn) {
  // A missing library or tool skips the test instead of failing it, so the suite also runs on
  // machines without a desktop stack.
  if (!native_windows_supported()) GTEST_SKIP() << "built without GTK 3, WebKitGTK 4.1 or Ayatana AppIndicator";
  if (!test_support::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  // Declared after the folder and before the probe, so the display outlives the probe and its log
  // file has a place until the end.
  test_support::Xvfb x(tmp.path / "xvfb.txt");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  const fs::path data = tmp.path / "data";
  auto probe_child = start_window_probe(tmp.path, x.display());
  Child& probe = *probe_child;
  auto line = probe.read_line(60s);
  // The prefix is 10 characters long and differs from the one in browser mode, so
  // Probe::await_url() would not accept this line.
  ASSERT_TRUE(line && line->starts_with("PROBE-URL ")) << probe.stderr_text();
  auto ui = parse_ui_url(line->substr(10));
  ASSERT_TRUE(ui);
  EXPECT_FALSE(fs::exists(data / "ui-url"));  // only browser mode writes it

  // Connects under a label of its own so as not to count as a page of the main window. That is why
  // the window commands below name "main" in their arguments.
  Bridge b(*ui, "observer");
  EXPECT_TRUE(b.value("probe_info")["native"].get<bool>());
  // Fetches the log anew on each call, which makes it fit for polling.
  auto has = [&](const std::string& entry) {
    auto log = b.value("probe_log");
    return std::find(log.begin(), log.end(), entry) != log.end();
  };
  // The web view loads the page while the window is still hidden.
  ASSERT_TRUE(wait_for([&] { return has("page-loaded:main"); }, 60s)) << probe.stderr_text();
  auto s = b.value("plugin:test|window_state", {{"label", "main"}});
  EXPECT_FALSE(s["visible"].get<bool>());
  EXPECT_FALSE(s["decorated"].get<bool>());
  EXPECT_EQ(s["title"], "澈舟文件传输");
  // The one connection is the web view's, since the observer has another label.
  EXPECT_EQ(s["connections"], 1);

  b.value("plugin:window|show", {{"label", "main"}});
  b.value("plugin:window|set_focus", {{"label", "main"}});
  // The X server and GTK apply changes with a delay, so the state is polled. Visibility and size
  // come from one answer and must hold at the same moment.
  ASSERT_TRUE(wait_for([&] {
    auto st = b.value("plugin:test|window_state", {{"label", "main"}});
    return st["visible"] == true && st["innerSize"] == json({{"width", 1080}, {"height", 740}});
  }));
  // Centred on the 1600 x 1000 screen.
  EXPECT_TRUE(wait_for([&] {
    // (1600 - 1080) / 2 = 260 and (1000 - 740) / 2 = 130.
    return b.value("plugin:window|outer_position", {{"label", "main"}}) == json({{"x", 260}, {"y", 130}});
  })) << b.value("plugin:window|outer_position", {{"label", "main"}});
  EXPECT_EQ(b.value("plugin:window|current_monitor", {{"label", "main"}})["size"],
            json({{"width", 1600}, {"height", 1000}}));

  // Never smaller than 900 x 620.
  b.value("plugin:window|set_size", {{"label", "main"}, {"width", 500}, {"height", 400}});
  EXPECT_TRUE(wait_for([&] {
    return b.value("plugin:window|inner_size", {{"label", "main"}}) == json({{"width", 900}, {"height", 620}});
  })) << b.value("plugin:window|inner_size", {{"label", "main"}});
  // A size above the minimum goes through unchanged, so the raised size before it came from the
  // limit.
  b.value("plugin:window|set_size", {{"label", "main"}, {"width", 1100}, {"height", 760}});
  EXPECT_TRUE(wait_for([&] {
    return b.value("plugin:window|inner_size", {{"label", "main"}}) == json({{"width", 1100}, {"height", 760}});
  }));
  b.value("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}});
  EXPECT_TRUE(b.value("plugin:window|is_always_on_top", {{"label", "main"}}).get<bool>());
  // The page may not hide the window directly; closing it is the allowed way and has the same
  // visible effect.
  EXPECT_FALSE(b.call("plugin:window|hide", {{"label", "main"}}).ok);

  // The view shows the application's own pages and goes nowhere else.
  const fs::path outside = tmp.path / "outside.html";
  std::ofstream(outside) << "<p>outside</p>";
  // Tries a local file that exists and a web address, as the two could be treated differently.
  b.value("probe_emit", {{"event", "probe-go"}, {"payload", "file://" + outside.string()}, {"label", "main"}});
  b.value("probe_emit", {{"event", "probe-go"}, {"payload", "https://example.invalid/"}, {"label", "main"}});
  // Nothing is expected to happen, so there is no event to wait for. The pause gives an unwanted
  // navigation time to show itself as a lost connection or a second page load.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(b.value("plugin:test|window_state", {{"label", "main"}})["connections"], 1);
  auto log = b.value("probe_log");
  EXPECT_EQ(std::count(log.begin(), log.end(), "page-loaded:main"), 1);

  // Let the page paint, then keep a picture of the screen.
  std::this_thread::sleep_for(1500ms);
  const fs::path artifacts = fs::path(SHELL_ARTIFACT_DIR);
  fs::create_directories(artifacts);
  const fs::path shot = artifacts / "shell-window-mode.png";
  // A picture left by an earlier run would otherwise satisfy the check for the new one.
  fs::remove(shot);
  b.value("probe_screenshot", {{"path", shot.string()}});
  ASSERT_TRUE(fs::exists(shot));
  // Rules out an empty or cut-off file; what the picture shows is not checked.
  EXPECT_GT(fs::file_size(shot), 1000u);

  // The close request hides the window; the process and the page live on.
  b.value("plugin:window|close", {{"label", "main"}});
  ASSERT_TRUE(wait_for([&] { return b.value("plugin:window|is_visible", {{"label", "main"}}) == false; }));
  EXPECT_TRUE(has("window-closed:main"));
  // Leaves time for a wrongly started shutdown to finish before the process is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(probe.running());
  EXPECT_EQ(b.value("plugin:test|window_state", {{"label", "main"}})["connections"], 1);
  // Showing it again shows that the window was kept and not destroyed.
  b.value("plugin:window|show", {{"label", "main"}});
  EXPECT_TRUE(wait_for([&] { return b.value("plugin:window|is_visible", {{"label", "main"}}) == true; }));

  b.value("probe_exit", {{"code", 0}});
  ASSERT_TRUE(probe.wait_exit(30s));
  EXPECT_EQ(probe.exit_code(), 0) << probe.stderr_text();
}

// The menu is read back from its GTK widgets, and a device is chosen by
// activating its item.
TEST(ShellWindowMode, TrayOffersTheDevicesToSendTo) {
  if (!native_windows_supported()) GTEST_SKIP() << "built without GTK 3, WebKitGTK 4.1 or Ayatana AppIndicator";
  if (!test_support::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  test_support::Xvfb x(tmp.path / "xvfb.txt");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const fs::path queue = tmp.path / "dialogs.txt";
  // The answers have to be in place before the menu check opens its first dialog.
  write_tray_dialog_answers(queue);
  auto probe = start_window_probe(tmp.path, x.display(), queue.string());
  auto line = probe->read_line(60s);
  ASSERT_TRUE(line && line->starts_with("PROBE-URL ")) << probe->stderr_text();
  auto ui = parse_ui_url(line->substr(10));
  ASSERT_TRUE(ui);
  Bridge b(*ui, "observer");
  // The same check as in browser mode, here against a real GTK menu.
  check_tray_devices(b, [&] { return b.value("probe_log"); });
  b.value("probe_exit", {{"code", 0}});
  ASSERT_TRUE(probe->wait_exit(30s));
  EXPECT_EQ(probe->exit_code(), 0) << probe->stderr_text();
}

#ifdef DROP_PROBE_PATH
// The payloads of the "native-drag-end" events that reached `watcher` so
// far: everything before a mark that `control` sends after them.
std::vector<std::string> drag_ends(Bridge& watcher, Bridge& control) {
  control.value("probe_emit", {{"event", "probe-mark"}, {"payload", "mark"}});
  std::vector<std::string> out;
  // Other events, such as "native-drag-log", are passed over. The loop also stops when 10 seconds
  // go by without an event, and then returns what has come so far. Events read here are used up,
  // so the next call reports only later drags.
  for (auto e = watcher.next_event(10s); e && (*e)["event"] != "probe-mark"; e = watcher.next_event(10s)) {
    if ((*e)["event"] == "native-drag-end") out.push_back((*e)["payload"].get<std::string>());
  }
  return out;
}

// Waits for the tool to finish, so pointer actions reach the display in the order of the calls. A
// tool that hangs for 20 seconds gives -1.
int xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), test_support::find_program("xdotool").value_or("xdotool"));
  Child c(args, {{"DISPLAY", display}}, fs::temp_directory_path(), fs::path("/dev/null"));
  return c.wait_exit(20s) ? c.exit_code() : -1;
}

TEST(ShellWindowMode, DragOutHandsTheFilesToAnotherProgram) {
  if (!native_windows_supported()) GTEST_SKIP() << "built without GTK 3, WebKitGTK 4.1 or Ayatana AppIndicator";
  if (!test_support::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!test_support::find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  TempDir tmp;
  test_support::Xvfb x(tmp.path / "xvfb.txt");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  auto probe = start_window_probe(tmp.path, x.display());
  auto line = probe->read_line(60s);
  ASSERT_TRUE(line && line->starts_with("PROBE-URL ")) << probe->stderr_text();
  auto ui = parse_ui_url(line->substr(10));
  ASSERT_TRUE(ui);
  // `control` sends the commands, while `watcher` poses as a page of the main window to receive
  // the events meant for it.
  Bridge control(*ui, "observer"), watcher(*ui, "main");
  // Subscribed before the first drag, and to the mark as well, because drag_ends() depends on
  // seeing it.
  for (const char* event : {"native-drag-end", "native-drag-log", "probe-mark"}) watcher.listen(event);
  control.value("plugin:window|show", {{"label", "main"}});
  // Centred on the screen: 260..1340 across, 130..870 down.
  ASSERT_TRUE(wait_for([&] {
    // The pointer is moved in screen coordinates, so the window must have reached its place before
    // the first press.
    return control.value("plugin:window|outer_position", {{"label", "main"}}) == json({{"x", 260}, {"y", 130}});
  }));
  // The window's right edge is at 260 + 1080 = 1340, so a target placed at 1350 is not covered by
  // it.
  Child target({DROP_PROBE_PATH, "1350", "100"}, {{"DISPLAY", x.display()}, {"NO_AT_BRIDGE", "1"}}, tmp.path,
               tmp.path / "drop.txt");
  auto ready = target.read_line(30s);
  ASSERT_TRUE(ready && *ready == "READY") << target.stderr_text();

  // The names hold a space, a letter outside ASCII and a percent sign, which have to be escaped in
  // a file URI and restored exactly once. The folder shows that a drag is not limited to plain
  // files.
  const std::vector<std::string> paths{(tmp.path / "a b.txt").string(), (tmp.path / "ä%.txt").string(),
                                       (tmp.path / "folder").string()};
  std::ofstream(paths[0]) << "a";
  std::ofstream(paths[1]) << "b";
  fs::create_directories(paths[2]);

  // Without a held button the drag fails at once, and says so.
  Bridge page(*ui, "main");
  auto failed = page.call("plugin:drag|start_drag", {{"item", paths}, {"mode", "copy"}});
  EXPECT_FALSE(failed.ok);
  // The failure is reported twice, as the answer to the call and as an event to the window's
  // pages.
  EXPECT_EQ(drag_ends(watcher, control), std::vector<std::string>{"failed"});

  // A missing file fails the same way.
  ASSERT_EQ(xdotool(x.display(), {"mousemove", "800", "500", "mousedown", "1"}), 0);
  // The button is now held at 800, 500, inside the window, so the missing file is the only cause
  // left. The button stays down for the drag that follows.
  failed = page.call("plugin:drag|start_drag", {{"item", {(tmp.path / "gone").string()}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(drag_ends(watcher, control), std::vector<std::string>{"failed"});

  // Pressed over the window, dragged onto the target and released there.
  auto answer = std::async(std::launch::async, [&] {
    // The call answers when the drag is over, so it runs on its own thread while this one moves
    // the pointer. If an assertion leaves the test early, the future's destructor still waits for
    // the call to end.
    return page.call("plugin:drag|start_drag", {{"item", paths}, {"mode", "copy"}}, 60s);
  });
  // The drag has to be under way before the pointer moves.
  std::this_thread::sleep_for(500ms);
  // Moves in small steps, because the drag follows motion events and one jump could skip the entry
  // into the target. Step 8 is at x = 1336, still inside the window, step 9 at 1403 is outside,
  // and the last one ends at 1470, 220.
  for (int step = 1; step <= 10; ++step) {
    xdotool(x.display(), {"mousemove", std::to_string(800 + step * 67), std::to_string(500 - step * 28)});
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(xdotool(x.display(), {"mouseup", "1"}), 0);
  // Blocks until the drag has been answered, which the release of the button brings about.
  auto result = answer.get();
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, json({{"result", "dropped"}}));

  std::string uris;
  // The target prints one "URI " line per file and then "DROPPED"; a silence of 10 seconds ends
  // the loop too.
  for (auto l = target.read_line(10s); l && *l != "DROPPED"; l = target.read_line(10s)) {
    ASSERT_TRUE(l->starts_with("URI ")) << *l;
    // Drops the 4 character prefix and restores the CRLF line ends of a URI list, so that the
    // clipboard's own parser can read it.
    uris += l->substr(4) + "\r\n";
  }
  // Compares the decoded paths in order, so a lost, repeated or wrongly escaped name shows up.
  EXPECT_EQ(platform::local_paths_of_uri_list(uris), paths);
  EXPECT_EQ(drag_ends(watcher, control), std::vector<std::string>{"dropped"});

  control.value("probe_exit", {{"code", 0}});
  ASSERT_TRUE(probe->wait_exit(30s));
}
#endif

}  // namespace
}  // namespace corvane::shell::testing
