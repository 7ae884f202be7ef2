#include "app/setup/share_args.hpp"

#include <gtest/gtest.h>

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

TEST(ShareArgs, PendingShareJoinsOrReplaces) {
  testing::StateFixture f;
  auto pending = [&] { return f.state->settings.pending_share(); };

  emit_context_share_pick(*f.state, f.app.events(), {std::nullopt, {"/a"}});
  emit_context_share_pick(*f.state, f.app.events(), {std::nullopt, {"/b"}});
  EXPECT_EQ(pending(), (PendingContextShare{std::nullopt, {"/a", "/b"}}));
  EXPECT_EQ(f.app.sent("context-share-pick").size(), 2u);
  EXPECT_EQ(f.app.sent("context-share-pick")[0].payload, "null");

  // Another device replaces the share and the front end is not asked.
  emit_context_share_pick(*f.state, f.app.events(), {"dev-1", {"/c"}});
  EXPECT_EQ(pending(), (PendingContextShare{"dev-1", {"/c"}}));
  EXPECT_EQ(f.app.sent("context-share-pick").size(), 2u);
  // A share for a device stays for the sender.
  EXPECT_EQ(take_pending_share(*f.state), std::nullopt);
  EXPECT_TRUE(pending());

  emit_context_share_pick(*f.state, f.app.events(), {std::nullopt, {"/d"}});
  EXPECT_EQ(take_pending_share(*f.state), (PendingContextShare{std::nullopt, {"/d"}}));
  EXPECT_EQ(take_pending_share(*f.state), std::nullopt);
  EXPECT_FALSE(pending());
}

TEST(ShareArgs, SecondStart) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "x.txt", "x");
  testing::FakeApp app;
  SetupOptions options;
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
  EXPECT_EQ(take_pending_share(*application.state()), std::nullopt);

  // Relative paths are taken against the second start's own folder.
  application.second_instance(app, {"corvane", "--share", "x.txt"}, dir.path());
  EXPECT_EQ(app.main->focuses, 3);
  EXPECT_EQ(app.main->shows, 3);
  EXPECT_FALSE(app.main->minimized);
  EXPECT_EQ(take_pending_share(*application.state()),
            (PendingContextShare{std::nullopt, {(dir.path() / "x.txt").string()}}));
}

}  // namespace
}  // namespace corvane
