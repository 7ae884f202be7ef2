/*
 * Follows a share from the command line to the moment it is taken. The first two tests treat
 * parse_share_args and refuse_share_args as functions of the arguments and a folder, checked over
 * real files. The third works on the single pending share in the settings, which
 * emit_context_share_pick fills and take_pending_share empties. The last goes through
 * Application::second_instance, which joins both halves and also brings the window forward.
 */
#include "app/setup/share_args.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/application.hpp"
#include "app/support/app_fixture.hpp"
#include "core/state/app_state.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(ShareArgs, Parsing) {
  testing::TempDir dir;
  const fs::path cwd = dir.path();
  testing::write_file(cwd / "a.txt", "a");
  testing::write_file(cwd / "sub" / "b.txt", "b");
  const std::string a = (cwd / "a.txt").string(), b = (cwd / "sub" / "b.txt").string();

  struct Case {
    std::vector<std::string> args;
    std::optional<ContextShare> expected;
  };
  // A share needs at least one path that exists; missing ones are dropped, and the rest come out
  // absolute and normalised, so ./sub/../sub/b.txt equals b. After --share-peer the first argument
  // is the device id and only what follows counts as paths, so "dev-9" alone shares nothing.
  const Case cases[] = {
      {{"corvane"}, std::nullopt},
      {{"corvane", "--no-window"}, std::nullopt},
      {{"corvane", "--share"}, std::nullopt},
      {{"corvane", "--share", "missing"}, std::nullopt},
      {{"corvane", "--share", "a.txt", "missing", "./sub/../sub/b.txt"}, ContextShare{std::nullopt, {a, b}}},
      {{"corvane", "--no-window", "--share", b}, ContextShare{std::nullopt, {b}}},
      {{"corvane", "--share-peer", "dev-9", "a.txt"}, ContextShare{"dev-9", {a}}},
      {{"corvane", "--share-peer", "dev-9"}, std::nullopt},
      {{"corvane", "--share-peer"}, std::nullopt},
      // The program's own path is never a shared path.
      {{a}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_share_args(c.args, cwd);
    EXPECT_EQ(got, c.expected) << ::testing::PrintToString(c.args);
  }
}

// What a start may hand over: only files and folders that exist, whose
// paths survive every list they travel in.
TEST(ShareArgs, PathChecks) {
  testing::TempDir dir;
  const fs::path cwd = dir.path();
  testing::write_file(cwd / "a.txt", "a");
  fs::create_directories(cwd / "folder");
  // A pipe exists but is neither a file nor a folder, so a mere check for existence would let it
  // through.
  ASSERT_EQ(::mkfifo((cwd / "fifo").c_str(), 0600), 0);
  testing::write_file(cwd / "line\nbreak", "x");
  const std::string a = (cwd / "a.txt").string(), folder = (cwd / "folder").string();

  // The two results are independent: a row can have both a share and a refusal when only some of
  // its paths are good.
  struct Case {
    std::vector<std::string> args;
    fs::path cwd;
    std::optional<ContextShare> parsed;
    std::optional<std::string> refused;
  };
  // A refusal names the path as it was typed, not as resolved, and shows a line break as \n so
  // that the message stays on one line. An ordinary start without share arguments is not refused.
  const Case cases[] = {
      {{"corvane"}, cwd, std::nullopt, std::nullopt},
      {{"corvane", "--share", "a.txt", "folder"}, cwd, ContextShare{std::nullopt, {a, folder}}, std::nullopt},
      {{"corvane", "--share", "missing"}, cwd, std::nullopt, "cannot share missing: no such file or folder"},
      {{"corvane", "--share", "a.txt", "fifo"},
       cwd,
       ContextShare{std::nullopt, {a}},
       "cannot share fifo: not a regular file or folder"},
      {{"corvane", "--share", "line\nbreak"},
       cwd,
       std::nullopt,
       "cannot share line\\nbreak: the path contains a line break"},
      // A relative path needs an absolute folder to be taken against.
      {{"corvane", "--share", "a.txt"}, "relative", std::nullopt, "cannot share a.txt: the path is not absolute"},
      {{"corvane", "--share-peer"}, cwd, std::nullopt, "--share-peer needs a device id"},
      {{"corvane", "--share"}, cwd, std::nullopt, "nothing to share: no path given"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_share_args(c.args, c.cwd), c.parsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(refuse_share_args(c.args, c.cwd), c.refused) << ::testing::PrintToString(c.args);
  }
}

TEST(ShareArgs, PendingShareJoinsOrReplaces) {
  testing::StateFixture f;
  auto pending = [&] { return f.state->settings.pending_share(); };

  emit_context_share_pick(*f.state, f.app.events(), {std::nullopt, {"/a"}});
  emit_context_share_pick(*f.state, f.app.events(), {std::nullopt, {"/b"}});
  // Two shares without a device are joined in order of arrival, yet each one sends its own event.
  EXPECT_EQ(pending(), (PendingContextShare{std::nullopt, {"/a", "/b"}}));
  EXPECT_EQ(f.app.sent("context-share-pick").size(), 2u);
  // The event carries no paths; they wait in the settings until they are taken.
  EXPECT_EQ(f.app.sent("context-share-pick")[0].payload, "null");

  // Another device replaces the share and the front end is not asked.
  emit_context_share_pick(*f.state, f.app.events(), {"dev-1", {"/c"}});
  // Only /c is left: the earlier paths were not meant for this device, so they are not joined to
  // it.
  EXPECT_EQ(pending(), (PendingContextShare{"dev-1", {"/c"}}));
  EXPECT_EQ(f.app.sent("context-share-pick").size(), 2u);
  // A share for a device stays for the sender.
  EXPECT_EQ(take_pending_share(*f.state), std::nullopt);
  EXPECT_TRUE(pending());

  emit_context_share_pick(*f.state, f.app.events(), {std::nullopt, {"/d"}});
  // The share for dev-1 was replaced in turn, so /c is gone. Taking a share also clears it, which
  // is why the next call finds nothing.
  EXPECT_EQ(take_pending_share(*f.state), (PendingContextShare{std::nullopt, {"/d"}}));
  EXPECT_EQ(take_pending_share(*f.state), std::nullopt);
  EXPECT_FALSE(pending());
}

TEST(ShareArgs, SecondStart) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "x.txt", "x");
  testing::FakeApp app;
  SetupOptions options;
  // Captures the folder by reference, which works because dir is declared first and so outlives
  // the options and the application. Every other variable reads as unset.
  options.env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "CORVANE_DATA_DIR") return (dir.path() / "data").string();
    if (name == "HOME") return (dir.path() / "home").string();
    return std::nullopt;
  };
  options.history.start_saving_thread = false;
  Application application(options, CommandDeps{});

  // Before set-up the share is dropped; the window still comes forward.
  application.second_instance(app, {"corvane", "--share", "x.txt"}, dir.path());
  EXPECT_EQ(app.main->focuses, 1);

  ASSERT_TRUE(application.setup(app));
  application.second_instance(app, {"corvane"}, "/");
  EXPECT_EQ(app.main->focuses, 2);
  // Still empty: the share from before set-up was not kept for later, and this start brought none.
  EXPECT_EQ(take_pending_share(*application.state()), std::nullopt);

  // Relative paths are taken against the second start's own folder.
  application.second_instance(app, {"corvane", "--share", "x.txt"}, dir.path());
  EXPECT_EQ(app.main->focuses, 3);
  // Each of the three second starts showed the window once; set-up itself did not.
  EXPECT_EQ(app.main->shows, 3);
  EXPECT_FALSE(app.main->minimized);
  EXPECT_EQ(take_pending_share(*application.state()),
            (PendingContextShare{std::nullopt, {(dir.path() / "x.txt").string()}}));
}

}  // namespace
}  // namespace corvane
