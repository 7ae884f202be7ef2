// Capture through the desktop portal against a bus of the test's own: a
// stand-in portal on it answers the Screenshot call the way a compositor's
// portal does (the Response signal on the request object, with a file URI),
// and the choice of path falls back to the X11 error when nobody answers.

#include "platform/linux/screenshot/portal_screen.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/image/codec.hpp"
#include "platform/linux/screenshot/x11_screen.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session bus of the test's own; DBUS_SESSION_BUS_ADDRESS points at it.
class PrivateBus {
 public:
  // Starts dbus-daemon and returns once its socket file exists or 10 seconds have passed. Without
  // the program it returns early with pid_ at -1, so up() is false and the destructor has nothing
  // to stop.
  explicit PrivateBus(const fs::path& dir) : socket_(dir / "bus") {
    auto program = test_support::find_program("dbus-daemon");
    if (!program) return;
    std::vector<std::string> argv{*program, "--session", "--nofork", "--nopidfile",
                                  "--address=unix:path=" + socket_.string()};
    // posix_spawn wants a null-terminated array of writable char pointers. They point into the
    // strings of argv, so argv must not change from here until the spawn.
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "bus.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "bus.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    // On failure posix_spawn returns an error number and leaves the pid unspecified, so pid_ goes
    // back to -1, the value up() and the destructor test for.
    if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The daemon comes up in its own time, and a client sent to the address too early finds no
    // socket, so the variable is set only after the file appears. After a timeout pid_ stays
    // positive, and the destructor still stops the child.
    if (pid_ > 0 && test_support::wait_for([&] { return fs::exists(socket_); }, 10s))
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_.string()).c_str(), 1);
  }
  ~PrivateBus() {
    // This guard matters: kill() with pid -1 signals every process the user may signal, and with 0
    // the test's own process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure the daemon has ended before the folder with its
    // socket is deleted.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool up() const { return pid_ > 0 && fs::exists(socket_); }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
};

// The portal's side of the Screenshot call, on a thread of its own. It
// sends the Response before it answers the call, as a quick portal may: a
// caller that subscribes only after the call misses it.
class StandInPortal {
 public:
  // Answer sends response code 0 with the URI, Cancel sends code 1 with no URI, and Silent returns
  // the request path from the call but sends no Response signal.
  enum class Mode { Answer, Cancel, Silent };

  // Blocks until the bus has granted or refused the name, at most 10 seconds, so a test can check
  // up() and then capture at once. The thread starts in the body because run() uses the other
  // members through this.
  StandInPortal(Mode mode, std::string uri) : mode_(mode), uri_(std::move(uri)) {
    thread_ = std::thread([this] { run(); });
    test_support::wait_for([&] { return owned_.load() || failed_.load(); }, 10s);
  }
  // run() leaves its main loop, gives up the bus name and closes its connection before join
  // returns. The name is then free for the portal of the next case.
  ~StandInPortal() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool up() const { return owned_.load(); }
  int calls() const { return calls_.load(); }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.Screenshot'>"
      "<method name='Screenshot'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='o' direction='out'/></method></interface></node>";

  // Everything GLib does for the portal happens on this thread: connect, register the object, own
  // the name, serve calls until the loop is told to quit, then undo it all in reverse.
  void run() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers method calls and name callbacks to the context that is the thread's default
    // when they are registered, so this must come first. on_call then runs here while the test
    // thread is blocked in its capture.
    g_main_context_push_thread_default(ctx);
    // A connection of its own: the process's shared one outlives the bus
    // of an earlier case.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The message-bus flag makes GDBus say Hello and get a unique name, without which no
    // well-known name can be owned. With no address or no connection bus is null, object becomes 0
    // and failed_ is set below.
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, nullptr)
                                   : nullptr;
    g_free(address);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{&StandInPortal::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a caller that sees the name on the
    // bus also finds the Screenshot method. An id of 0 means the registration failed.
    guint object = bus ? g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                           &vtable, this, nullptr, nullptr)
                       : 0;
    guint name = 0;
    if (object) {
      // The first callback fires when the name is acquired, the second when it is lost or could
      // not be had. Both are dispatched by the loop below, not during this call.
      name = g_bus_own_name_on_connection(
          bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StandInPortal*>(self)->owned_ = true; },
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StandInPortal*>(self)->failed_ = true; },
          this, nullptr);
    } else {
      failed_ = true;
    }
    loop_ = g_main_loop_new(ctx, FALSE);
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (bus) {
      // Outgoing messages are queued, so the flush sends the last ones before the connection
      // closes.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Works out the request path as the caller can do for itself, sends Response on that path unless
  // the mode is Silent, and only then returns the path as the result of the call.
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<StandInPortal*>(user);
    ++self->calls_;
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    // "&s" borrows the string from params, while "@a{sv}" hands over a new reference, which is
    // released further down. token points into options, so path has to be built before that
    // release.
    g_variant_get(params, "(&s@a{sv})", &parent, &options);
    // A lookup that finds no such key, or a value of another type, leaves the variable alone, so
    // these initial values are the defaults.
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    gboolean interactive = TRUE;
    g_variant_lookup(options, "interactive", "b", &interactive);
    // The request path holds the caller's unique name without its colon and with dots as
    // underscores: sender ":1.42" with token "abc" gives ".../request/1_42/abc".
    std::string who = sender + 1;
    for (char& c : who)
      if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
    if (self->mode_ != Mode::Silent) {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // A portal never asked to be interactive is refused here, so a caller
      // that leaves it out fails.
      const bool ok = self->mode_ == Mode::Answer && !interactive;
      if (ok) g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(self->uri_.c_str()));
      // The signal goes to the sender alone. g_variant_new consumes the results builder, which is
      // an empty dictionary when the request is refused.
      g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                    g_variant_new("(ua{sv})", ok ? 0u : 1u, &results), nullptr);
    }
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  }

  Mode mode_;
  std::string uri_;
  // Written on the portal's thread and read from the test's thread, hence atomic.
  std::atomic<bool> owned_{false}, failed_{false};
  std::atomic<int> calls_{0};
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// Each channel depends on x and y in its own way, so swapped channels, rows or columns show up in
// a comparison. Values wrap at 256: the pixel at x 40, y 3 is (24, 15, 43), as 40 * 7 is 280.
image::RgbImage pattern(std::uint32_t w, std::uint32_t h) {
  image::RgbImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.rgb[(std::size_t{y} * w + x) * 3];
      p[0] = std::uint8_t(x * 7), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t(x ^ y);
    }
  return img;
}

void write_png(const fs::path& file, const image::RgbImage& img) {
  std::ofstream(file, std::ios::binary) << image::encode_png(img).value();
}

// The path must be absolute, because g_filename_to_uri returns null for a relative one and a
// std::string cannot be built from null. Characters that a URI does not allow come out
// percent-encoded.
std::string uri_of(const fs::path& file) {
  gchar* u = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string out(u);
  g_free(u);
  return out;
}

// No X server, a Wayland session and a bus of the test's own.
class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path.c_str(), 1);
    bus_ = std::make_unique<PrivateBus>(tmp_.path);
    // A missing program skips the test and a daemon that fails to start is an error, so this check
    // has to stand before the one on up().
    if (!test_support::find_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus_->up()) << "dbus-daemon did not start";
  }
  // Runs after a skipped SetUp too. Without it later tests would be sent to the address of a bus
  // that is gone.
  void TearDown() override {
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  test_support::TempDir tmp_{"portal"};
  test_support::TempDir runtime_{"runtime"};
  // Declared after tmp_ and so destroyed before it: the daemon ends while the folder with its
  // socket and log still exists.
  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(Portal, TheScreenComesFromThePortalsFileWhichGoesWhenThePortalMadeIt) {
  struct Case {
    const char* name;
    fs::path file;
    bool removed;
  };
  const fs::path pictures = tmp_.path / "Pictures";
  fs::create_directories(pictures);
  fs::create_directories(runtime_.path / "portal");
  const Case cases[] = {
      {"in the runtime folder", runtime_.path / "portal" / "shot.png", true},
      {"in the user's pictures", pictures / "Screenshot.png", false},
  };
  const auto img = pattern(64, 40);
  // Each round writes the file just before the capture, so it is fresh both times and only its
  // folder decides whether it is removed. The portal lives for one round and frees its name at the
  // end of it.
  for (const auto& c : cases) {
    write_png(c.file, img);
    StandInPortal portal(StandInPortal::Mode::Answer, uri_of(c.file));
    ASSERT_TRUE(portal.up()) << c.name;
    auto shot = make_screen_grabber()->capture_screen();
    ASSERT_TRUE(shot) << c.name << ": " << shot.error();
    EXPECT_EQ(shot->width, 64u) << c.name;
    EXPECT_EQ(shot->height, 40u) << c.name;
    // PNG is lossless, so the pixels must match exactly.
    EXPECT_EQ(shot->rgb, img.rgb) << c.name;
    EXPECT_EQ(fs::exists(c.file), !c.removed) << c.name;
    EXPECT_EQ(make_screen_grabber()->window_under_pointer(), std::nullopt) << c.name << ": no stacking list";
  }
}

TEST_F(Portal, RefusalsSilenceAndAbsenceEachSayWhy) {
  struct Case {
    const char* name;
    std::optional<StandInPortal::Mode> mode;  // none: no portal on the bus
    std::string uri;
    // Whether any portal took the call. It is true for the silent portal as well, which returns
    // from the method and only leaves out the Response.
    bool answered;
    std::string text;
  };
  const fs::path junk = runtime_.path / "junk.png";
  std::ofstream(junk) << "not a picture";
  const Case cases[] = {
      {"cancelled", StandInPortal::Mode::Cancel, "", true, "cancelled"},
      {"never answers", StandInPortal::Mode::Silent, "", true, "did not answer in time"},
      {"not a picture", StandInPortal::Mode::Answer, uri_of(junk), true, "not a PNG or JPEG"},
      {"not a local file", StandInPortal::Mode::Answer, "https://example.invalid/a.png", true, "no local file"},
      {"no portal", std::nullopt, "", false, ""},
  };
  for (const auto& c : cases) {
    // The optional keeps the bus without a portal when mode is empty. emplace builds the object in
    // place, which it needs, as its thread holds this and its atomics cannot be moved.
    std::optional<StandInPortal> portal;
    if (c.mode) portal.emplace(*c.mode, c.uri);
    // The limit is what ends the silent case; the others finish as soon as the Response or the
    // error arrives.
    auto shot = capture_through_portal(1500ms);
    ASSERT_FALSE(shot) << c.name;
    EXPECT_EQ(shot.error().answered, c.answered) << c.name << ": " << shot.error().text;
    // An empty text is found in every string, so the case without a portal checks only the
    // answered flag.
    EXPECT_NE(shot.error().text.find(c.text), std::string::npos) << c.name << ": " << shot.error().text;
  }
}

// The bus is up but nobody owns the portal's name, so the error of the X11 path is the one that
// must come through.
TEST_F(Portal, WithoutXOrPortalTheCaptureSaysThereIsNoXDisplay) {
  auto shot = make_screen_grabber()->capture_screen();
  ASSERT_FALSE(shot);
  EXPECT_NE(shot.error().find("no X display"), std::string::npos) << shot.error();
}

TEST_F(Portal, AnXServerIsPreferredOverThePortal) {
  if (!test_support::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const fs::path file = runtime_.path / "shot.png";
  // The portal would offer a picture 8 pixels wide and the X server's screen is 200 wide, so the
  // width alone tells which path was taken. The call count also shows that the portal was not even
  // asked.
  write_png(file, pattern(8, 8));
  StandInPortal portal(StandInPortal::Mode::Answer, uri_of(file));
  ASSERT_TRUE(portal.up());
  test_support::Xvfb xvfb(tmp_.path / "xvfb.txt", "200x100x24");
  ASSERT_FALSE(xvfb.display().empty());
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto shot = make_screen_grabber()->capture_screen();
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 200u);
  EXPECT_EQ(portal.calls(), 0);
}

TEST(PortalFile, OnlyAFreshFileOfOursInAPlaceForUsGoes) {
  test_support::TempDir runtime("runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  test_support::TempDir home("home");
  // Taken before the files are made, so they count as written after the call. Passing now + 60
  // makes the same file look a minute older than the request.
  const auto now = std::time(nullptr);
  auto make = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  };
  const fs::path fresh = make(runtime.path / "doc" / "a.png");
  const fs::path outside = make(home.path / "Pictures" / "b.png");
  const fs::path link = runtime.path / "link.png";
  // The link lies in the runtime folder but leads to a file outside it, so looking only at the
  // folder of the given path would wrongly accept it.
  fs::create_symlink(outside, link);
  struct Case {
    const char* name;
    fs::path file;
    std::time_t asked_at;
    bool disposable;
  };
  // The sibling's path begins with the same characters as the runtime folder: for "/t/run" it is
  // "/t/runx/c.png". A plain prefix comparison would take it for a file inside.
  const Case cases[] = {
      {"fresh, in the runtime folder", fresh, now, true},
      {"older than the call", fresh, now + 60, false},
      {"in the user's pictures", outside, now, false},
      {"a link to the user's file", link, now, false},
      {"a sibling named like the runtime folder", make(fs::path(runtime.path.string() + "x") / "c.png"), now, false},
      {"missing", runtime.path / "none.png", now, false},
  };
  for (const auto& c : cases) EXPECT_EQ(portal_file_is_disposable(c.file, c.asked_at), c.disposable) << c.name;
  // The sibling folder is outside both temporary folders, so their cleanup does not reach it.
  fs::remove_all(runtime.path.string() + "x");
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace corvane::platform
