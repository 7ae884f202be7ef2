// Single instance per data folder and restart in place, between real processes.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "probe_support.hpp"
#include "shell/single_instance.hpp"

namespace corvane::shell::testing {
namespace {

// Starts real probe processes on temporary data folders and checks which of them keeps running,
// what a later start hands over, and what stays the same across a restart. A test creates a Run,
// waits for its printed UI address, then opens a Bridge on it and asks the process what it
// recorded. The ui field is filled only by await_url, so that call must succeed before a Bridge is
// opened. Calling it again on the same Run picks up the address printed after a restart.
struct Run {
  std::unique_ptr<Child> child;
  UiAddress ui;

  static std::unique_ptr<Run> start(const fs::path& tmp, const fs::path& data, std::vector<std::string> args,
                                    const fs::path& cwd, std::map<std::string, std::string> extra = {}) {
    auto r = std::make_unique<Run>();
    std::map<std::string, std::string> env{{"CORVANE_DATA_DIR", data.string()},
                                           {"CORVANE_TEST_HOOKS", "1"},
                                           {"DISPLAY", "<unset>"},
                                           {"WAYLAND_DISPLAY", "<unset>"}};
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv{SHELL_PROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Shared by every Run in the test program, so two processes in one temporary folder write to
    // separate files: stderr-1.txt, then stderr-2.txt.
    static int n = 0;
    r->child = std::make_unique<Child>(argv, env, cwd, tmp / ("stderr-" + std::to_string(++n) + ".txt"));
    return r;
  }

  // Reads a single line and leaves ui untouched unless that line is a well-formed address. The
  // prefix "CorVane UI: " is 12 characters long, which is where the URL begins.
  bool await_url() {
    auto line = child->read_line();
    if (!line || !line->starts_with("CorVane UI: ")) return false;
    auto parsed = parse_ui_url(line->substr(12));
    if (!parsed) return false;
    ui = *parsed;
    return true;
  }
};

TEST(SecondStartMessage, RoundTripsExactBytesAndRefusesDamage) {
  // The length 13 counts 12 bytes of text plus the literal's closing NUL, so this argument ends in
  // a zero byte. With the empty last argument it shows that the encoding cannot rely on
  // terminators or on valid UTF-8.
  const SecondStart s{{"/usr/bin/corvane", "--share", "rel/ä.txt", std::string("\xff\xfe bad utf-8", 13), ""},
                      "/home/u/作业"};
  const std::string bytes = encode_second_start(s);
  auto back = decode_second_start(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  EXPECT_FALSE(decode_second_start(""));
  EXPECT_FALSE(decode_second_start("hello"));
  EXPECT_FALSE(decode_second_start(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(decode_second_start(bytes + "x"));
  // Keeps 23 bytes and ends with four that read as 2147483647 in little-endian order, with nothing
  // behind them. Decoding has to return a failure here.
  std::string huge_count = bytes.substr(0, 23) + std::string("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(decode_second_start(huge_count));
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  TempDir tmp;
  const fs::path data = tmp.path / "data", elsewhere = tmp.path / "sub";
  fs::create_directories(elsewhere);
  auto first = Run::start(tmp.path, data, {"--no-window"}, tmp.path);
  ASSERT_TRUE(first->await_url()) << first->child->stderr_text();

  auto second = Run::start(tmp.path, data, {"--no-window", "--share", "rel/file.txt"}, elsewhere);
  ASSERT_TRUE(second->child->wait_exit(20s));
  EXPECT_EQ(second->child->exit_code(), 0) << second->child->stderr_text();
  EXPECT_TRUE(second->child->all_lines().empty());

  Bridge b(first->ui);
  // The first process records the start on its own time, possibly after the second has ended, so
  // the count is polled.
  ASSERT_TRUE(wait_for([&] { return b.value("probe_second_starts").size() == 1; }));
  auto got = b.value("probe_second_starts")[0];
  // The relative path arrives unresolved, with the program name in front; only the cwd sent along
  // gives it a meaning.
  EXPECT_EQ(got["args"], json({SHELL_PROBE_PATH, "--no-window", "--share", "rel/file.txt"}));
  EXPECT_EQ(got["cwd"], fs::canonical(elsewhere).string());
  EXPECT_TRUE(first->child->running());
}

TEST(SingleInstance, ARefusedStartSaysWhyAndHandsNothingOver) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  auto first = Run::start(tmp.path, data, {"--no-window"}, tmp.path);
  ASSERT_TRUE(first->await_url()) << first->child->stderr_text();
  // Only this user reaches the socket.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "corvane.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto refused = Run::start(tmp.path, data, {"--no-window", "--refuse-me"}, tmp.path);
  ASSERT_TRUE(refused->child->wait_exit(20s));
  EXPECT_EQ(refused->child->exit_code(), 1);
  EXPECT_EQ(refused->child->stderr_text(), "[corvane] refused: --refuse-me\n");

  // A later start still gets through, and is the only one that arrived.
  auto later = Run::start(tmp.path, data, {"--no-window", "later"}, tmp.path);
  ASSERT_TRUE(later->child->wait_exit(20s));
  Bridge b(first->ui);
  // The refused process had ended before this one began, so had it been recorded it would be entry
  // 0 and the next check would find --refuse-me.
  ASSERT_TRUE(wait_for([&] { return b.value("probe_second_starts").size() == 1; }));
  EXPECT_EQ(b.value("probe_second_starts")[0]["args"].back(), "later");
}

TEST(SingleInstance, DifferentDataFoldersRunSideBySide) {
  TempDir tmp;
  auto a = Run::start(tmp.path, tmp.path / "a", {"--no-window"}, tmp.path);
  auto b = Run::start(tmp.path, tmp.path / "b", {"--no-window"}, tmp.path);
  ASSERT_TRUE(a->await_url()) << a->child->stderr_text();
  ASSERT_TRUE(b->await_url()) << b->child->stderr_text();
  EXPECT_NE(a->ui.port, b->ui.port);
  EXPECT_EQ(Bridge(a->ui).value("probe_second_starts").size(), 0u);
  EXPECT_EQ(Bridge(b->ui).value("probe_second_starts").size(), 0u);
}

TEST(SingleInstance, AStartDuringSetUpIsHeldUntilReady) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  auto first = Run::start(tmp.path, data, {"--no-window"}, tmp.path, {{"PROBE_SETUP_DELAY_MS", "1500"}});
  // The lock and the socket exist before set-up starts.
  ASSERT_TRUE(wait_for([&] { return fs::exists(data / "corvane.sock"); }));
  // Started without waiting for the first one's address, so it can arrive while the set-up
  // callback is still in its 1500 ms sleep.
  auto second = Run::start(tmp.path, data, {"--no-window", "early"}, tmp.path);
  ASSERT_TRUE(second->child->wait_exit(20s));
  EXPECT_EQ(second->child->exit_code(), 0) << second->child->stderr_text();
  ASSERT_TRUE(first->await_url()) << first->child->stderr_text();

  Bridge b(first->ui);
  ASSERT_TRUE(wait_for([&] { return b.value("probe_second_starts").size() == 1; }));
  EXPECT_EQ(b.value("probe_second_starts")[0]["args"].back(), "early");
  auto log = b.value("probe_log");
  auto end = std::find(log.begin(), log.end(), "setup-end");
  auto start = std::find(log.begin(), log.end(), "second-start");
  // find returns end for a missing entry, and its index would be the log's size. Without these
  // checks a lost "second-start" would pass the comparison below; with setup-begin, setup-end,
  // second-start it compares 1 with 2.
  ASSERT_NE(end, log.end());
  ASSERT_NE(start, log.end());
  EXPECT_LT(end - log.begin(), start - log.begin());
}

TEST(SingleInstance, LeftoversOfAnEndedInstanceDoNotBlockAStart) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  fs::create_directories(data);
  // A socket file nobody listens on, as a crash leaves it.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (data / "corvane.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind creates the socket file, and closing the descriptor does not remove it. As listen is
    // never called, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // The file's existence and content must not count as a held lock.
  std::ofstream(data / "corvane.lock") << "stale";
  auto run = Run::start(tmp.path, data, {"--no-window"}, tmp.path);
  ASSERT_TRUE(run->await_url()) << run->child->stderr_text();
}

TEST(SingleInstance, WorksInADataFolderWithAVeryLongPath) {
  TempDir tmp;
  fs::path data = tmp.path;
  // Adds four folder names of 40 letters, 164 characters with their separators, more than the 108
  // bytes Linux gives sun_path.
  for (int i = 0; i < 4; ++i) data /= std::string(40, static_cast<char>('a' + i));
  ASSERT_GT((data / "corvane.sock").string().size(), sizeof(sockaddr_un{}.sun_path));
  auto first = Run::start(tmp.path, data, {"--no-window"}, tmp.path);
  ASSERT_TRUE(first->await_url()) << first->child->stderr_text();
  auto second = Run::start(tmp.path, data, {"--no-window", "again"}, tmp.path);
  ASSERT_TRUE(second->child->wait_exit(20s));
  EXPECT_EQ(second->child->exit_code(), 0) << second->child->stderr_text();
  Bridge b(first->ui);
  ASSERT_TRUE(wait_for([&] { return b.value("probe_second_starts").size() == 1; }));
}

TEST(Restart, ReplacesTheProcessInPlaceWithTheSameArguments) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  const std::uint16_t port = free_port();
  const std::vector<std::string> args{"--no-window", "--ui-port", std::to_string(port), "--keep", "ä b"};
  auto run = Run::start(tmp.path, data, args, tmp.path);
  ASSERT_TRUE(run->await_url()) << run->child->stderr_text();
  // Copied because the second await_url overwrites run->ui.
  const UiAddress before = run->ui;
  json info_before;
  {
    Bridge b(before);
    info_before = b.value("probe_info");
    // The probe answers first and restarts 100 ms later, so this call gets its reply and the
    // closed connection then marks the restart.
    b.value("probe_restart");
    EXPECT_TRUE(b.closed_within(20s));
  }
  // The same process prints a new address: same fixed port, new token.
  ASSERT_TRUE(run->await_url()) << run->child->stderr_text();
  EXPECT_TRUE(run->child->running());
  EXPECT_EQ(run->ui.port, port);
  EXPECT_NE(run->ui.token, before.token);
  Bridge b(run->ui);
  auto info = b.value("probe_info");
  // An equal pid shows that the program was replaced within the process, not started as a new one.
  EXPECT_EQ(info["pid"], run->child->pid());
  EXPECT_EQ(info["argv"], info_before["argv"]);
  // The restarted process holds the single instance again.
  auto second = Run::start(tmp.path, data, {"--no-window", "after-restart"}, tmp.path);
  ASSERT_TRUE(second->child->wait_exit(20s));
  EXPECT_EQ(second->child->exit_code(), 0);
  ASSERT_TRUE(wait_for([&] { return b.value("probe_second_starts").size() == 1; }));
}

}  // namespace
}  // namespace corvane::shell::testing
