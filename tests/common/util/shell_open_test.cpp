/*
 * Tests opening and revealing paths by placing small shell scripts on PATH under the names of the
 * desktop tools, then reading back which ran and with what arguments. The detail functions ending
 * in _now finish before they return, so their records can be read at once. open_with_shell and
 * reveal_in_explorer return early, so their tests wait for a record or a failure report. A test
 * must create its fakes before the call, and must delete an old record before it can prove a
 * second run.
 */
#include "common/util/shell_open.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "common/util/spawn.hpp"
#include "test_support.hpp"

namespace corvane::util {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using Args = std::vector<std::string>;

// Puts fake programs on a PATH of their own; each records its arguments
// (NUL-separated) in "<name>.args" beside itself and exits with a chosen code.
class FakePrograms : public ::testing::Test {
 protected:
  // The old value is copied into a string because setenv may invalidate the pointer from getenv.
  // PATH then holds the fakes' folder alone, so tools installed on the machine are not found and a
  // missing fake really means "not installed".
  void SetUp() override {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", bin_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The script finds its own folder from $0 and writes a NUL after each argument, so spaces,
  // quotes and empty arguments survive. It calls /bin/mv by full path because PATH no longer leads
  // to the system's tools.
  void fake(const std::string& name, int exit_code = 0) {
    fs::path p = bin_ / name;
    // The record appears whole: written aside, then renamed.
    corvane::testing::write_file(p,
                                 "#!/bin/sh\nd=\"${0%/*}\"\n"
                                 "printf '%s\\0' \"$@\" > \"$d/" +
                                     name +
                                     ".args.tmp\"\n"
                                     "/bin/mv \"$d/" +
                                     name + ".args.tmp\" \"$d/" + name +
                                     ".args\"\n"
                                     "exit " +
                                     std::to_string(exit_code) + "\n");
    ::chmod(p.c_str(), 0755);
  }

  // A record stays until it is removed, so this tells that the program ran at some point in the
  // test, not that the latest call ran it.
  bool ran(const std::string& name) const { return fs::exists(bin_ / (name + ".args")); }

  // Each NUL closes one argument, so two in a row give an empty one. The program's own name is not
  // in the record.
  Args args_of(const std::string& name) const {
    std::string raw = corvane::testing::read_file(bin_ / (name + ".args"));
    Args out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

  // Kept apart from files_, so the scripts and their records do not mix with the paths being
  // opened.
  TempDir bin_;
  TempDir files_;
  std::string old_path_;
};

// The arguments expected by the fake gdbus. The URI sits between single quotes inside an array
// literal, so an apostrophe in it would end the string early; file_uri writes it as %27. The last
// argument is an empty string in the same notation.
Args show_items(const std::string& uri) {
  return {"call",
          "--session",
          "--timeout",
          "10",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + uri + "']",
          "''"};
}

TEST(FileUri, PercentEncodesBytes) {
  EXPECT_EQ(file_uri("/tmp/a b/c'd\"e"), "file:///tmp/a%20b/c%27d%22e");
  EXPECT_EQ(file_uri("/x/报.txt"), "file:///x/%E6%8A%A5.txt");
  EXPECT_EQ(file_uri("/x/%/\xff~-_."), "file:///x/%25/%FF~-_.");
}

TEST_F(FakePrograms, SpawnPassesArgumentsUnparsed) {
  fake("rec", 7);
  // Shell syntax, an empty argument and "--" must all arrive as typed, which shows that no shell
  // parses them on the way.
  const Args args{"rec", "a b", "$(touch /tmp/pwned)", "; rm -rf /", "'\"", "", "--"};
  auto rc = run_program(args);
  ASSERT_TRUE(rc);
  // A nonzero exit code is still a result. The error side is for a program that could not be
  // started, as with the missing one below.
  EXPECT_EQ(*rc, 7);
  EXPECT_EQ(args_of("rec"), Args(args.begin() + 1, args.end()));
  auto missing = run_program({"no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(FakePrograms, OpenRunsTheOpenerWithThePathAlone) {
  fake("xdg-open");
  fake("gio");
  // The file is not created, since the fake only records its argument. It exits with 0, so gio
  // must not be tried.
  const std::string odd = (files_ / "a b $(x); 'q\".txt").string();
  detail::open_with_shell_now(odd);
  EXPECT_EQ(args_of("xdg-open"), (Args{odd}));
  EXPECT_FALSE(ran("gio"));

  detail::open_with_shell_now("https://example.test/?a=1&b=2");
  EXPECT_EQ(args_of("xdg-open"), (Args{"https://example.test/?a=1&b=2"}));

  // A leading "-" must not read as an option.
  detail::open_with_shell_now("-rf");
  EXPECT_EQ(args_of("xdg-open"), (Args{"./-rf"}));
}

TEST_F(FakePrograms, OpenFallsBackOnGio) {
  // There is no xdg-open on PATH here, so gio is used, which needs the extra word "open" before
  // the path.
  fake("gio");
  detail::open_with_shell_now("/x/y.txt");
  EXPECT_EQ(args_of("gio"), (Args{"open", "/x/y.txt"}));
}

TEST_F(FakePrograms, FailedOpenWritesOneLine) {
  fake("xdg-open", 3);
  ::testing::internal::CaptureStderr();
  detail::open_with_shell_now("/x/missing.txt");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "无法打开文件 /x/missing.txt：xdg-open 返回 3\n");

  // With neither tool present the message names gio, the last one tried. Only its start and its
  // line feed are checked, not the text that gives the cause.
  fs::remove(bin_ / "xdg-open");
  ::testing::internal::CaptureStderr();
  detail::open_with_shell_now("/x/y");
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("无法打开文件 /x/y：无法启动 gio")) << line;
  EXPECT_TRUE(line.ends_with("\n"));
}

TEST_F(FakePrograms, OpenReturnsBeforeTheOpenerIsDone) {
  fake("xdg-open");
  open_with_shell("/x/async.txt");
  // The record is renamed into place once complete, so as soon as it exists its arguments can be
  // read.
  ASSERT_TRUE(corvane::testing::wait_for([&] { return ran("xdg-open"); }));
  EXPECT_EQ(args_of("xdg-open"), (Args{"/x/async.txt"}));
}

// The caller hears of a failure only once the opener has ended with one.
TEST_F(FakePrograms, FailuresAreReportedAfterTheOpenerEnds) {
  struct Case {
    std::string name;
    int xdg_open;  // exit code; -1: not installed
    int gdbus;     // exit code; -1: not installed
    bool reveal;
    bool failed;
  };
  // Revealing tries gdbus first: with gdbus at 0, the failing xdg-open does not matter. With gdbus
  // at 1, the outcome is that of xdg-open on the parent folder, so 0 succeeds and 4 fails.
  const std::vector<Case> cases = {
      {"open succeeds", 0, -1, false, false},
      {"open fails", 4, -1, false, true},
      {"no opener at all", -1, -1, false, true},
      {"reveal through the file manager", 4, 0, true, false},
      {"reveal through the parent folder", 0, 1, true, false},
      {"reveal with nothing working", 4, 1, true, true},
  };
  fs::path file = files_ / "a.txt";
  corvane::testing::write_file(file, "x");
  for (const auto& c : cases) {
    // Clears programs and records from the pass before; fs::remove simply returns false for a name
    // that is not there.
    for (const char* name : {"xdg-open", "gdbus", "gio", "xdg-open.args", "gdbus.args"}) fs::remove(bin_ / name);
    if (c.xdg_open >= 0) fake("xdg-open", c.xdg_open);
    if (c.gdbus >= 0) fake("gdbus", c.gdbus);
    // Shared with the opener's thread, which may outlive this pass.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto report = [failed] { *failed = true; };
    ::testing::internal::CaptureStderr();
    if (c.reveal) {
      reveal_in_explorer(file.string(), report);
    } else {
      open_with_shell(file.string(), report);
    }
    // The same request again, this time in the calling thread, because its return value shows
    // success as well as failure. The callback is waited for only in the rows that must fail.
    const bool ok =
        c.reveal ? detail::reveal_in_explorer_now(file.string()) : detail::open_with_shell_now(file.string());
    EXPECT_EQ(ok, !c.failed) << c.name;
    if (c.failed) {
      EXPECT_TRUE(corvane::testing::wait_for([&] { return failed->load(); })) << c.name;
    }
    ::testing::internal::GetCapturedStderr();
  }
}

TEST_F(FakePrograms, RevealShowsTheItemSelected) {
  fake("gdbus");
  fake("xdg-open");
  // The space and the apostrophe must reach gdbus as %20 and %27, inside the quotes that
  // show_items adds.
  fs::path file = files_ / "my file's.txt";
  corvane::testing::write_file(file, "x");
  detail::reveal_in_explorer_now(file.string());
  EXPECT_EQ(args_of("gdbus"), show_items(file_uri(file)));
  EXPECT_FALSE(ran("xdg-open"));
}

TEST_F(FakePrograms, RevealOfAMissingPathStillAsksForIt) {
  fake("gdbus");
  fake("xdg-open");
  // The path is never created, yet it must still go to the file manager and not fall back to
  // opening the parent.
  fs::path missing = files_ / "gone.txt";
  detail::reveal_in_explorer_now(missing.string());
  EXPECT_EQ(args_of("gdbus"), show_items(file_uri(missing)));
  EXPECT_FALSE(ran("xdg-open"));
}

TEST_F(FakePrograms, RevealOpensAFolderItself) {
  fake("gdbus");
  fake("xdg-open");
  // A folder is opened directly to show its contents, so the file manager call that selects an
  // item is not used.
  detail::reveal_in_explorer_now(files_.path().string());
  EXPECT_EQ(args_of("xdg-open"), (Args{files_.path().string()}));
  EXPECT_FALSE(ran("gdbus"));
}

TEST_F(FakePrograms, RevealWithoutFileManagerOpensTheParent) {
  fake("gdbus", 1);
  fake("xdg-open");
  fs::path file = files_ / "a.txt";
  corvane::testing::write_file(file, "x");
  detail::reveal_in_explorer_now(file.string());
  EXPECT_EQ(args_of("xdg-open"), (Args{files_.path().string()}));

  // No gdbus at all behaves the same.
  fs::remove(bin_ / "gdbus");
  // Without this the second check would read the record of the first run and prove nothing.
  fs::remove(bin_ / "xdg-open.args");
  detail::reveal_in_explorer_now(file.string());
  EXPECT_EQ(args_of("xdg-open"), (Args{files_.path().string()}));
}

TEST_F(FakePrograms, RevealMakesRelativePathsAbsolute) {
  fake("gdbus");
  fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the call,
  // before the check that could fail.
  fs::current_path(files_.path());
  detail::reveal_in_explorer_now("rel name.txt");
  fs::current_path(cwd);
  EXPECT_EQ(args_of("gdbus"), show_items(file_uri(files_ / "rel name.txt")));
}

TEST_F(FakePrograms, RevealReturnsAtOnce) {
  fake("gdbus");
  // The file does not exist, which does not matter here: the test waits for the background call to
  // reach gdbus.
  reveal_in_explorer((files_ / "x.txt").string());
  ASSERT_TRUE(corvane::testing::wait_for([&] { return ran("gdbus"); }));
  EXPECT_EQ(args_of("gdbus"), show_items(file_uri(files_ / "x.txt")));
}

}  // namespace
}  // namespace corvane::util
