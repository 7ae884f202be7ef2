// Window mode under Xvfb: the GTK window with WebKitGTK opens the page, keeps
// its settings, hides on close while the process lives on. A screenshot is
// kept under build/test/artifacts/.

#include <gtest/gtest.h>

#include "probe_support.hpp"
#include "shell/shell.hpp"
#include "support/xvfb.hpp"

namespace corvane::shell::testing {
namespace {

TEST(ShellWindowMode, OpensThePageHidesOnCloseAndLivesOn) {
  if (!native_windows_supported()) GTEST_SKIP() << "built without GTK 3, WebKitGTK 4.1 or Ayatana AppIndicator";
  if (!test_support::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  test_support::Xvfb x(tmp.path / "xvfb.txt");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  const fs::path data = tmp.path / "data";
  fs::create_directories(tmp.path / "run");
  fs::permissions(tmp.path / "run", fs::perms::owner_all);
  Child probe({SHELL_PROBE_PATH},
              {{"CORVANE_DATA_DIR", data.string()},
               {"CORVANE_TEST_HOOKS", "1"},
               {"PROBE_PAGE", "1"},
               {"DISPLAY", x.display()},
               {"WAYLAND_DISPLAY", "<unset>"},
               {"XDG_RUNTIME_DIR", (tmp.path / "run").string()},
               {"NO_AT_BRIDGE", "1"},
               // GTK and WebKit keep caches for the life of the process.
               {"ASAN_OPTIONS", "detect_leaks=0"}},
              tmp.path, tmp.path / "probe.txt");
  auto line = probe.read_line(60s);
  ASSERT_TRUE(line && line->starts_with("PROBE-URL ")) << probe.stderr_text();
  auto ui = parse_ui_url(line->substr(10));
  ASSERT_TRUE(ui);
  EXPECT_FALSE(fs::exists(data / "ui-url"));  // only browser mode writes it

  Bridge b(*ui, "observer");
  EXPECT_TRUE(b.value("probe_info")["native"].get<bool>());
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
  EXPECT_EQ(s["connections"], 1);

  b.value("plugin:window|show", {{"label", "main"}});
  b.value("plugin:window|set_focus", {{"label", "main"}});
  ASSERT_TRUE(wait_for([&] {
    auto st = b.value("plugin:test|window_state", {{"label", "main"}});
    return st["visible"] == true && st["innerSize"] == json({{"width", 1080}, {"height", 740}});
  }));
  // Centred on the 1600 x 1000 screen.
  EXPECT_TRUE(wait_for([&] {
    return b.value("plugin:window|outer_position", {{"label", "main"}}) == json({{"x", 260}, {"y", 130}});
  })) << b.value("plugin:window|outer_position", {{"label", "main"}});
  EXPECT_EQ(b.value("plugin:window|current_monitor", {{"label", "main"}})["size"],
            json({{"width", 1600}, {"height", 1000}}));

  // Never smaller than 900 x 620.
  b.value("plugin:window|set_size", {{"label", "main"}, {"width", 500}, {"height", 400}});
  EXPECT_TRUE(wait_for([&] {
    return b.value("plugin:window|inner_size", {{"label", "main"}}) == json({{"width", 900}, {"height", 620}});
  })) << b.value("plugin:window|inner_size", {{"label", "main"}});
  b.value("plugin:window|set_size", {{"label", "main"}, {"width", 1100}, {"height", 760}});
  EXPECT_TRUE(wait_for([&] {
    return b.value("plugin:window|inner_size", {{"label", "main"}}) == json({{"width", 1100}, {"height", 760}});
  }));
  b.value("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}});
  EXPECT_TRUE(b.value("plugin:window|is_always_on_top", {{"label", "main"}}).get<bool>());
  EXPECT_FALSE(b.call("plugin:window|hide", {{"label", "main"}}).ok);

  // The view shows the application's own pages and goes nowhere else.
  const fs::path outside = tmp.path / "outside.html";
  std::ofstream(outside) << "<p>outside</p>";
  b.value("probe_emit", {{"event", "probe-go"}, {"payload", "file://" + outside.string()}, {"label", "main"}});
  b.value("probe_emit", {{"event", "probe-go"}, {"payload", "https://example.invalid/"}, {"label", "main"}});
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(b.value("plugin:test|window_state", {{"label", "main"}})["connections"], 1);
  auto log = b.value("probe_log");
  EXPECT_EQ(std::count(log.begin(), log.end(), "page-loaded:main"), 1);

  // Let the page paint, then keep a picture of the screen.
  std::this_thread::sleep_for(1500ms);
  const fs::path artifacts = fs::path(SHELL_ARTIFACT_DIR);
  fs::create_directories(artifacts);
  const fs::path shot = artifacts / "shell-window-mode.png";
  fs::remove(shot);
  b.value("probe_screenshot", {{"path", shot.string()}});
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 1000u);

  // The close request hides the window; the process and the page live on.
  b.value("plugin:window|close", {{"label", "main"}});
  ASSERT_TRUE(wait_for([&] { return b.value("plugin:window|is_visible", {{"label", "main"}}) == false; }));
  EXPECT_TRUE(has("window-closed:main"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(probe.running());
  EXPECT_EQ(b.value("plugin:test|window_state", {{"label", "main"}})["connections"], 1);
  b.value("plugin:window|show", {{"label", "main"}});
  EXPECT_TRUE(wait_for([&] { return b.value("plugin:window|is_visible", {{"label", "main"}}) == true; }));

  b.value("probe_exit", {{"code", 0}});
  ASSERT_TRUE(probe.wait_exit(30s));
  EXPECT_EQ(probe.exit_code(), 0) << probe.stderr_text();
}

}  // namespace
}  // namespace corvane::shell::testing
