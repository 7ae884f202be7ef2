// The file managers' share entries as they land on disk: what each one
// starts (run through sh, as the file managers' parsers read single quotes
// the same way), what desktop-file-validate says of the desktop entries, and
// that switching the menu off takes away exactly what it wrote.

#include "platform/linux/desktop_entries/share_entries.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "platform/linux/desktop_entries/exec_quote.hpp"
#include "platform/linux/desktop_entries/thunar_actions.hpp"
#include "support/temp_dir.hpp"

// run() copies this list to build the environment of its child processes.
extern char** environ;

namespace corvane::platform::desktop_entries {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Creates the missing parent folders and replaces any earlier content. The mode is set explicitly
// afterwards, so the umask has no say in it.
void write(const fs::path& p, std::string_view text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary that closes at the end of this statement, so a script is complete
  // and no longer open for writing when it is started.
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// A file that cannot be opened reads as an empty string, not as an error, so a check that some
// text is absent passes for a missing file too.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv with extra environment entries; the exit status.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  // Extra entries are appended and do not replace inherited ones, so a name already in the
  // environment would be in the list twice.
  for (const auto& [k, v] : extra_env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Pointers are taken only now that env_text is complete; growing the vector would move its
  // strings and leave them dangling.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  // The spawnp form looks a bare name such as "sh" up in PATH, while a name with a slash is
  // started as it stands.
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, the same as one that could not be
  // started, so neither passes for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The name is handed over as $0 and not pasted into the script, so the shell does not parse it.
// "command -v" is built into the shell, hence the sh.
bool have(const std::string& program) { return run({"sh", "-c", "command -v \"$0\" >/dev/null", program}) == 0; }

// A stand-in program that writes the arguments it got, one per NUL.
fs::path recorder(const fs::path& dir) {
  const fs::path exe = dir / "rec";
  // The shell sees printf '%s\0', which repeats its format for each argument. NUL is the one byte
  // an argument cannot contain, so spaces, quotes and newlines in paths come back unchanged.
  write(exe, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$REC_OUT\"\n", fs::perms(0755));
  return exe;
}

// Splits at each NUL: "--share", NUL, "/a", NUL gives two arguments. Text after the last NUL is
// dropped, and a missing file gives an empty list.
std::vector<std::string> recorded(const fs::path& out) {
  std::vector<std::string> args;
  std::string text = read(out), cur;
  for (char c : text) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

// Paths are relative to root and folders are left out, so a folder left behind empty goes
// unnoticed in comparisons. A root that does not exist gives an empty set.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// The second device's name carries a quote and a command substitution, so every test that writes
// this menu also covers a hostile label. It ends up on disk as "Bob s (laptop)".
ShareMenu menu_for(const fs::path& program) {
  return ShareMenu{
      program,
      "CorVane",
      "Share to another device",
      {{"0a1b2c3d-0000-4000-8000-000000000001", "Alice"}, {"0a1b2c3d-0000-4000-8000-000000000002", "Bob's $(laptop)"}}};
}

// roots is initialised from tmp and must stay declared after it. All entries land in the temporary
// folder, which goes with the fixture.
struct Fixture {
  TempDir tmp{"share-entries"};
  Roots roots{tmp / "data", tmp / "config"};
};

TEST(ShareEntries, LabelsAndIdsThatReachCommandLines) {
  const std::pair<std::string, std::string> labels[] = {
      {"Alice", "Alice"},
      {"  two   words ", "two words"},
      {"a/b\\c", "a b c"},
      {"50% \"off\" `x` $y; 'z'", "50 off x y z"},
      {"line\nbreak\ttab", "line break tab"},
      {"..hidden", "hidden"},
      {"\x01\x7f", ""},
      {std::string(80, 'x'), std::string(kMaxLabelBytes, 'x')},
      // Cut on a character boundary: 22 three-byte characters are 66 bytes.
      {[] {
         std::string s;
         for (int i = 0; i < 22; ++i) s += "传";
         return s;
       }(),
       [] {
         // 21 characters make 63 bytes. The 22nd would pass the limit and has to go as a whole,
         // since a part of it would be invalid UTF-8.
         std::string s;
         for (int i = 0; i < 21; ++i) s += "传";
         return s;
       }()},
  };
  for (const auto& [in, want] : labels) EXPECT_EQ(menu_label(in), want) << in;

  // Ids become parts of file names as well as of command lines, which is why "../x" is refused
  // along with the space and the semicolon. The last one is a single byte over the limit.
  const std::pair<std::string, bool> ids[] = {
      {"0a1b2c3d-0000-4000-8000-000000000001", true},
      {"dev-9", true},
      {"", false},
      {"a b", false},
      {"a;touch x", false},
      {"../x", false},
      {std::string(kMaxPeerIdBytes + 1, 'a'), false},
  };
  for (const auto& [id, ok] : ids) EXPECT_EQ(usable_peer_id(id), ok) << id;
}

TEST(ShareEntries, EveryEntryStartsTheProgramWithThePathsAsArguments) {
  Fixture f;
  // A program folder whose name would run code if it were spliced into a shell line.
  const fs::path bin = f.tmp / "it's $(touch pwned) `touch pwned2` \"q\"";
  // The program is the recorder, so each entry that is run writes down the exact arguments it
  // passed on.
  const fs::path program = recorder(bin);
  ASSERT_TRUE(write_share_entries(f.roots, menu_for(program)));

  const fs::path out = f.tmp / "args";
  // The selected paths carry a semicolon, a space, a star, both quotes and a variable. The files
  // are not created, because the recorder only notes the strings it is given.
  const std::string a = (f.tmp / "one; touch pwned3").string(), b = (f.tmp / "two *'\"$HOME").string();
  const std::string peer = "0a1b2c3d-0000-4000-8000-000000000001";
  const fs::path scripts = f.roots.data_home / "nautilus" / "scripts" / "CorVane";

  struct Case {
    std::string what;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  };
  auto sh_c = [](std::string line) { return std::vector<std::string>{"sh", "-c", line}; };
  // Does Thunar's part: finds the action by its unique-id and fills in the selection. If no action
  // matches, c stays empty, find returns npos and replace throws, which fails the test.
  auto thunar_command = [&](std::string_view id) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file((f.roots.config_home / "Thunar" / "uca.xml").c_str()));
    std::string c;
    for (auto act : doc.child("actions").children("action")) {
      if (act.child("unique-id").text().get() == id) c = act.child("command").text().get();
    }
    // Thunar puts the quoted selection where %F stands.
    return c.replace(c.find("%F"), 2, *single_quoted(a) + " " + *single_quoted(b));
  };
  // Does Nemo's part: takes the Exec value, undoes the backslash escapes of the key file, then
  // fills in the selection. The 6 is the length of "\nExec=" with its newline.
  auto nemo_exec = [&](const std::string& file) {
    const std::string text = read(f.roots.data_home / "nemo" / "actions" / file);
    const auto at = text.find("\nExec=") + 6;
    std::string line = text.substr(at, text.find('\n', at) - at), unescaped;
    for (std::size_t i = 0; i < line.size(); ++i)
      unescaped += (line[i] == '\\' && i + 1 < line.size()) ? line[++i] : line[i];
    // The paths go in after the unescaping, so any backslash in their quoted form reaches the
    // shell intact.
    return unescaped.replace(unescaped.find("%F"), 2, *single_quoted(a) + " " + *single_quoted(b));
  };
  // Nautilus scripts are started directly, with the selection either in the environment, one path
  // per line, or as arguments. The Nemo and Thunar entries are command lines and go through sh.
  const Case cases[] = {
      {"nautilus script, selection from the environment",
       {(scripts / "Alice").string()},
       {{"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", a + "\n" + b + "\n"}},
       {"--share-peer", peer, a, b}},
      {"nautilus script, selection as arguments",
       {(scripts / "Share to another device").string(), a, b},
       {},
       {"--share", a, b}},
      {"nemo action", sh_c(nemo_exec("corvane-share-" + peer + ".nemo_action")), {}, {"--share-peer", peer, a, b}},
      {"nemo action without a device", sh_c(nemo_exec("corvane-share.nemo_action")), {}, {"--share", a, b}},
      {"thunar action", sh_c(thunar_command("corvane-share-" + peer)), {}, {"--share-peer", peer, a, b}},
  };
  for (const auto& c : cases) {
    // Without this an entry that does not reach the recorder would be judged by the arguments of
    // the case before it.
    fs::remove(out);
    auto env = c.env;
    env["REC_OUT"] = out.string();
    EXPECT_EQ(run(c.argv, env), 0) << c.what;
    EXPECT_EQ(recorded(out), c.want) << c.what;
  }
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(f.tmp / name)) << name;
    EXPECT_FALSE(fs::exists(bin / name)) << name;
  }
  // Nautilus scripts are executed as files, so the execute bits have to be set.
  EXPECT_TRUE(fs::status(scripts / "Alice").permissions() == fs::perms(0755));
}

TEST(ShareEntries, DesktopEntriesValidate) {
  if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  Fixture f;
  // Quotes and a dollar sign in the program's folder make the validator check the quoting of the
  // Exec line too.
  const fs::path program = recorder(f.tmp / "with \"quotes\" and $dollar");
  ASSERT_TRUE(write_share_entries(f.roots, menu_for(program)));
  // The service menu is KDE's own type, which the validator does not know.
  const fs::path entry = f.roots.data_home / "applications" / "com.merivosca.corvane.share.desktop";
  EXPECT_EQ(run({"desktop-file-validate", entry.string()}), 0) << read(entry);
  // The newline in the searched text pins "%F" to the end of its line, so nothing may follow the
  // selection.
  EXPECT_NE(read(entry).find(" --share %F\n"), std::string::npos);
}

TEST(ShareEntries, SwitchingOffRemovesOnlyWhatWasWritten) {
  Fixture f;
  const fs::path program = recorder(f.tmp / "bin");
  // The user's own entries beside ours.
  write(f.roots.data_home / "nautilus" / "scripts" / "CorVane" / "mine.sh", "#!/bin/sh\necho mine\n");
  write(f.roots.data_home / "nautilus" / "scripts" / "Other", "#!/bin/sh\n");
  write(f.roots.data_home / "nemo" / "actions" / "mine.nemo_action", "[Nemo Action]\n");
  write(f.roots.data_home / "applications" / "mine.desktop", "[Desktop Entry]\n");
  const std::string users_uca =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Open Terminal Here</name>\n"
      "\t<unique-id>1234-1</unique-id>\n\t<command>exo-open --launch TerminalEmulator</command>\n</action>\n"
      "</actions>\n";
  write(f.roots.config_home / "Thunar" / "uca.xml", users_uca);
  // Taken after the user's files are in place and before the menu is written. The same set after
  // the removal means that nothing of ours stayed and none of theirs went, including mine.sh in
  // the folder that both share.
  const auto before_data = files_under(f.roots.data_home);

  ASSERT_TRUE(write_share_entries(f.roots, menu_for(program)));
  const auto with_menu = files_under(f.roots.data_home);
  for (const char* ours :
       {"nautilus/scripts/CorVane/Alice", "nautilus/scripts/CorVane/Bob s (laptop)",
        "nautilus/scripts/CorVane/Share to another device", "nemo/actions/corvane-share.nemo_action",
        "kio/servicemenus/corvane-share.desktop", "applications/com.merivosca.corvane.share.desktop"}) {
    EXPECT_TRUE(with_menu.contains(ours)) << ours;
  }
  // uca.xml is shared with the user, so our actions have to be added to it without losing what is
  // there.
  EXPECT_NE(read(f.roots.config_home / "Thunar" / "uca.xml").find("Open Terminal Here"), std::string::npos);

  // A device that went away loses its entries at the next refresh.
  auto fewer = menu_for(program);
  // Drops the second device, whose label and id are the ones looked for below.
  fewer.targets.pop_back();
  ASSERT_TRUE(write_share_entries(f.roots, fewer));
  const auto after = files_under(f.roots.data_home);
  EXPECT_FALSE(after.contains("nautilus/scripts/CorVane/Bob s (laptop)"));
  EXPECT_FALSE(after.contains("nemo/actions/corvane-share-0a1b2c3d-0000-4000-8000-000000000002.nemo_action"));
  // These digits end the second device's id and occur nowhere in the first one's, so finding them
  // would mean that its Thunar action was left over.
  EXPECT_EQ(read(f.roots.config_home / "Thunar" / "uca.xml").find("000000000002"), std::string::npos);

  ASSERT_TRUE(remove_share_entries(f.roots));
  EXPECT_EQ(files_under(f.roots.data_home), before_data);
  // The Thunar file lies under config_home, which the file lists do not cover. It is checked by
  // content, as the user's file has to survive with only our actions taken out.
  const std::string uca = read(f.roots.config_home / "Thunar" / "uca.xml");
  EXPECT_NE(uca.find("Open Terminal Here"), std::string::npos);
  EXPECT_EQ(uca.find("corvane-share"), std::string::npos);
}

// edit_uca_xml has two layers of result: the outer one says whether the file could be handled at
// all, the inner one whether there is new text to write.
TEST(ShareEntries, ThunarFileIsEditedOnlyWhenSafe) {
  const std::vector<ThunarAction> ours{{"corvane-share", "CorVane - Share", "'/bin/corvane' --share %F"}};
  struct Case {
    std::string what;
    // Empty means that there is no file yet, which is different from a file without content.
    std::optional<std::string> current;
    std::vector<ThunarAction> actions;
    bool ok;
    // False means that the file is left as it is, for instance when none of our actions are wanted
    // and none are in it.
    bool rewritten;
  };
  const Case cases[] = {
      {"no file, nothing wanted", std::nullopt, {}, true, false},
      {"no file yet", std::nullopt, ours, true, true},
      {"the user's file", "<actions><action><unique-id>1-1</unique-id></action></actions>", ours, true, true},
      {"the user's file, nothing of ours",
       "<actions><action><unique-id>1-1</unique-id></action></actions>",
       {},
       true,
       false},
      {"not XML", "<actions><action>", ours, false, false},
      {"another root", "<menu/>", ours, false, false},
      {"a document type", "<!DOCTYPE actions [<!ENTITY x \"y\">]><actions/>", ours, false, false},
      {"too large", "<actions>" + std::string(kMaxUcaBytes, ' ') + "</actions>", ours, false, false},
  };
  for (const auto& c : cases) {
    auto got = edit_uca_xml(c.current, c.actions);
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    // A refused file has no inner result to look at.
    if (!got) continue;
    EXPECT_EQ(got->has_value(), c.rewritten) << c.what;
    // What follows needs both new text and a user's file it came from, so it runs only for the
    // case that adds our action to an existing file.
    if (!*got || !c.current) continue;
    EXPECT_NE((*got)->find("<unique-id>1-1</unique-id>"), std::string::npos) << c.what;
    // Writing twice leaves one action of ours.
    auto again = edit_uca_xml(**got, c.actions);
    // The second edit has to give text again although nothing changes, and that text must equal
    // the first, so repeated refreshes do not pile up actions.
    ASSERT_TRUE(again && *again) << c.what;
    EXPECT_EQ(**again, **got) << c.what;
  }
}

TEST(ShareEntries, RootsFollowTheEnvironment) {
  struct Case {
    const char* data;
    const char* config;
    Roots want;
  };
  // Null stands for an unset variable. In the last row only the data folder falls back to its
  // default under HOME, which shows that the two are decided separately.
  const Case cases[] = {
      {"/x/data", "/x/config", {"/x/data", "/x/config"}},
      {nullptr, nullptr, {"/home/u/.local/share", "/home/u/.config"}},
      // Relative values do not count.
      {"rel", "/x/config", {"/home/u/.local/share", "/x/config"}},
  };
  // Kept as a copy, because the pointer from getenv may no longer be valid once setenv has changed
  // HOME.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/u", 1);
  for (const auto& c : cases) {
    // Both variables are set or cleared in every round, so no value from the row before carries
    // over.
    c.data ? ::setenv("XDG_DATA_HOME", c.data, 1) : ::unsetenv("XDG_DATA_HOME");
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    auto got = roots_from_environment();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data_home, c.want.data_home);
    EXPECT_EQ(got->config_home, c.want.config_home);
  }
  ::setenv("HOME", old_home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace corvane::platform::desktop_entries
