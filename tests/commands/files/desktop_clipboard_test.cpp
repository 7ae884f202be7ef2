/*
 * Checks how copied files are read from a desktop clipboard. The first test parses URI lists into
 * local paths and needs no display. The second, built only with CORVANE_CLIPBOARD_TEST_GTK, starts
 * its own Xvfb, points DISPLAY at it and only then initialises GTK; the same process offers the
 * data and reads it back. It is skipped when no server comes up.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/util/spawn.hpp"
#include "platform/linux/clipboard/gtk_clipboard.hpp"
#include "support/wait.hpp"

#ifdef CORVANE_CLIPBOARD_TEST_GTK
#include <gtk/gtk.h>

// GTK and D-Bus keep some allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its name; each line hides leaks whose stack passes through
  // the named library.
  return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
         "leak:libfontconfig.so\n";
}

#endif

namespace corvane::platform {
namespace {

TEST(UriList, LocalPathsOnly) {
  using V = std::vector<std::string>;
  // The leading "copy" line is not a URI and gives no path. Escapes are decoded as bytes, so the
  // three in %E4%B8%AD form one character.
  EXPECT_EQ(local_paths_of_uri_list("copy\nfile:///a%20b/%E4%B8%AD.txt\nfile:///c\n"), (V{"/a b/中.txt", "/c"}));
  EXPECT_EQ(local_paths_of_uri_list("file:///x\r\n# comment\r\nhttp://example.com/y\r\n"), V{"/x"});
  EXPECT_EQ(local_paths_of_uri_list("cut\nnot a uri\n"), V{});
  EXPECT_EQ(local_paths_of_uri_list(""), V{});
  // Only an empty host or localhost counts as this machine. An encoded NUL or a cut-off escape
  // drops that entry alone, and the valid first one still comes through.
  EXPECT_EQ(local_paths_of_uri_list("file://localhost/srv/x\nfile://other-host/srv/y\nfile:///a%00b\nfile:///bad%2\n"),
            V{"/srv/x"});
}

#ifdef CORVANE_CLIPBOARD_TEST_GTK

// An X server of this test's own, gone when the test ends.
class OwnXServer {
 public:
  OwnXServer() {
    // Starting from the process id makes tests that run side by side likely to try different
    // displays: id 1234 starts at 70 + 34 = 104.
    for (int display = 70 + ::getpid() % 200; display < 400 && !pid_; ++display) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
      // Either a socket or a lock file marks the display number as taken.
      if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock"))
        continue;
      auto pid = util::spawn_program({"Xvfb", ":" + std::to_string(display), "-nolisten", "tcp", "-noreset"});
      // If the program cannot be started, another number would not help; pid_ stays 0 and
      // running() reports false.
      if (!pid) return;
      // The server can be reached only once its socket exists. One that does not get there within
      // five seconds is stopped before the next number is tried.
      if (!test_support::wait_for([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(5))) {
        stop(*pid);
        continue;
      }
      pid_ = *pid;
      name_ = ":" + std::to_string(display);
    }
  }
  ~OwnXServer() {
    if (pid_) stop(pid_);
  }
  bool running() const { return pid_ != 0; }
  const std::string& name() const { return name_; }

 private:
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    util::wait_program(pid);
  }
  // Zero means no server, which the constructor's loop, running() and the destructor all rely on.
  pid_t pid_ = 0;
  std::string name_;
};

// GTK keeps only a pointer to an Offer and asks for the bytes later, so it must live for as long
// as it is on the clipboard.
struct Offer {
  std::string target;
  std::string bytes;
};

void give(GtkClipboard*, GtkSelectionData* data, guint, gpointer offer_ptr) {
  auto* offer = static_cast<Offer*>(offer_ptr);
  // 8 is the number of bits in a unit, which makes the length a count of bytes.
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(offer->bytes.data()), static_cast<gint>(offer->bytes.size()));
}

void offer_on_clipboard(Offer& offer) {
  GtkTargetEntry entry{const_cast<gchar*>(offer.target.c_str()), 0, 0};
  // No clear callback is passed, because the Offer belongs to the test and GTK has nothing to
  // free.
  gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &entry, 1, give, nullptr, &offer);
}

TEST(GtkClipboard, ReadsCopiedFiles) {
  // Declared first and so destroyed last: the server outlives the clipboard object that talks to
  // it.
  OwnXServer x;
  if (!x.running()) GTEST_SKIP() << "no Xvfb";
  ::setenv("DISPLAY", x.name().c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto clipboard = make_desktop_clipboard();
  EXPECT_TRUE(clipboard->file_paths().empty());

  Offer uris{"text/uri-list", "file:///home/u/a%20b.txt\r\nfile:///home/u/c\r\n"};
  offer_on_clipboard(uris);
  EXPECT_EQ(clipboard->file_paths(), (std::vector<std::string>{"/home/u/a b.txt", "/home/u/c"}));

  Offer copied{"x-special/gnome-copied-files", "copy\nfile:///srv/d"};
  offer_on_clipboard(copied);
  EXPECT_EQ(clipboard->file_paths(), std::vector<std::string>{"/srv/d"});

  Offer text{"text/plain", "just text"};
  offer_on_clipboard(text);
  EXPECT_TRUE(clipboard->file_paths().empty());
  // Takes the last offer off the clipboard while the local variable behind it still exists.
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

#endif

}  // namespace
}  // namespace corvane::platform
