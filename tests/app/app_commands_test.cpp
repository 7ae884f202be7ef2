/*
 * Calls the app commands directly on a fixture's state, with no command table between, and checks
 * what they return, what they change in the live state and what reaches the disk. The settings
 * tests start from config_named and read config.json back through saved_config, so memory and file
 * are compared separately. The history test looks for message ids in history.json instead.
 */
#include "commands/app/app_commands.hpp"

#include <gtest/gtest.h>

#include "app/support/app_fixture.hpp"
#include "common/i18n/translations.hpp"
#include "core/state/app_state.hpp"
#include "records/config.hpp"
#include "records/discovery.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The expected ConfigView in the first test repeats these values, so change both together. The
// context menu is left at its default, which that test expects to be on.
Config config_named(std::string nickname) {
  Config c = default_config();
  c.self_id = "self-1";
  c.nickname = std::move(nickname);
  c.screenshot_hotkey = "Ctrl+F3";
  c.screenshot_enabled = false;
  return c;
}

// Reads the file anew on each call, so it shows the latest save. A config that does not parse
// gives nullopt, which a caller has to rule out before it dereferences.
std::optional<Config> saved_config(const testing::StateFixture& f) {
  auto c = read_config(testing::read_file(f.data / "config.json"));
  if (!c) return std::nullopt;
  return *c;
}

TEST(AppCommands, GetConfigReportsTheSettingsInForce) {
  testing::StateFixture f(config_named("Ann"));
  EXPECT_EQ(get_config(*f.state), (ConfigView{"self-1", "Ann", f.receive.string(), true, "Ctrl+F3", false}));
}

TEST(AppCommands, ContextMenuSwitch) {
  testing::StateFixture f(config_named("Ann"));
  testing::RecordingDesktop desktop;
  // With this one peer known, switching the menu on must record a single refresh with the value 1.
  f.state->peers.put("p1", PeerInfo{"p1", "B", "10.0.0.2", 47811, 1, "linux"});

  set_context_menu(*f.state, desktop, false);
  EXPECT_EQ(desktop.menu_removals, 1);
  EXPECT_FALSE(get_config(*f.state).context_menu_enabled);
  ASSERT_TRUE(saved_config(f));
  EXPECT_FALSE(saved_config(f)->context_menu);
  // While off, a refresh leaves the menu alone.
  refresh_share_entries(*f.state, desktop);
  EXPECT_TRUE(desktop.menu_refreshes.empty());

  set_context_menu(*f.state, desktop, true);
  EXPECT_EQ(desktop.menu_refreshes, std::vector<std::size_t>{1});
  EXPECT_TRUE(saved_config(f)->context_menu);
}

TEST(AppCommands, SetDownloadDir) {
  testing::StateFixture f(config_named("Ann"));
  testing::write_file(f.dir.path() / "plain.txt", "x");
  struct Refusal {
    std::string path, error;
  };
  const Refusal refusals[] = {
      {"   ", "backend.commands.receiveDirRequired"},
      {(f.dir.path() / "plain.txt").string(), "backend.commands.notFolder"},
  };
  for (const auto& r : refusals) {
    auto got = set_download_dir(*f.state, r.path);
    ASSERT_FALSE(got) << r.path;
    EXPECT_EQ(got.error(), i18n::translate(r.error));
    EXPECT_EQ(f.state->settings.receive_dir(), f.receive);
  }
  // The fixture starts without config.json, so the file's mere presence would show that a refused
  // path had been saved.
  EXPECT_FALSE(fs::exists(f.data / "config.json"));

  // The input needs trimming, creating and resolving at once: blanks and a tab around it, folders
  // that do not exist, and a detour that turns new/../new/deep into new/deep. fs::canonical needs
  // an existing path, so it may run only after the command has made the folder.
  const fs::path target = f.dir.path() / "new" / ".." / "new" / "deep";
  auto got = set_download_dir(*f.state, "  " + target.string() + "\t");
  ASSERT_TRUE(got) << got.error();
  const fs::path canonical = fs::canonical(target);
  EXPECT_TRUE(fs::is_directory(canonical));
  EXPECT_EQ(f.state->settings.receive_dir(), canonical);
  auto info = json::read<SelfInfo>(*got);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->download_dir, canonical.string());
  EXPECT_EQ(info->id, "self-1");
  ASSERT_TRUE(saved_config(f));
  EXPECT_EQ(saved_config(f)->download_dir, canonical.string());
  EXPECT_EQ(saved_config(f)->nickname, "Ann");
}

TEST(AppCommands, PeersSortByNicknameBytes) {
  testing::StateFixture f;
  // In byte order "B" (0x42) comes before "a" (0x61), the empty name comes first, and "a" precedes
  // "ab" as its prefix. A sort that ignored case would put "B" next to "b".
  for (std::string nick : {"b", "B", "a", "ab", ""})
    f.state->peers.put("id-" + nick, PeerInfo{"id-" + nick, nick, "10.0.0.1", 47811, 1, "linux"});
  std::vector<std::string> order;
  for (const auto& p : get_peers(*f.state)) order.push_back(p.nickname);
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "b"}));
}

TEST(AppCommands, EndingAndRestartingWriteTheHistory) {
  testing::StateFixture f;
  ChatMessage m;
  m.id = "m1";
  m.peer_id = "p";
  m.direction = "in";
  m.kind = "text";
  m.status = MessageStatus::Done;
  m.ts = 1;
  f.state->history->upsert_history_message(m);
  ASSERT_FALSE(fs::exists(f.data / "history.json"));

  exit_app(*f.state, f.app);
  EXPECT_EQ(f.app.exit_codes, std::vector<int>{0});
  EXPECT_NE(testing::read_file(f.data / "history.json").find("\"m1\""), std::string::npos);

  // The file already holds m1 from the exit, so only a new id can prove that the restart wrote
  // again.
  m.id = "m2";
  f.state->history->upsert_history_message(m);
  restart_app(*f.state, f.app);
  EXPECT_EQ(f.app.restarts, 1);
  EXPECT_NE(testing::read_file(f.data / "history.json").find("\"m2\""), std::string::npos);
}

}  // namespace
}  // namespace corvane
