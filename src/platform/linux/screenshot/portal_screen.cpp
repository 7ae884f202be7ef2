/*
 * Takes a screenshot by asking the desktop portal over D-Bus and decoding the image file it names.
 * capture_through_portal subscribes to the Response signal, makes the call and then runs its
 * private main context until on_response or on_timeout marks the shared Answer. read_portal_file
 * loads the file and deletes it if portal_file_is_disposable agrees. The callbacks run on the
 * calling thread, which blocks meanwhile. The first field of a PortalError is false when there was
 * no session bus or nobody took the call, and true for the failures after that.
 */
#include "platform/linux/screenshot/portal_screen.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/util/files.hpp"

namespace corvane::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// A screenshot PNG of the biggest screen is far below this.
constexpr std::uintmax_t kMaxPortalFileBytes = 512ull * 1024 * 1024;

struct CloseAndUnref {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, CloseAndUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A main context of this call only, the thread's default while it lives, so
// the Response signal is delivered here and nowhere else.
class OwnContext {
 public:
  OwnContext() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
  ~OwnContext() {
    g_main_context_pop_thread_default(ctx_);
    // Callbacks the connection queued still hold it.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_unref(ctx_);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;
  GMainContext* get() const { return ctx_; }

 private:
  GMainContext* ctx_;
};

// Filled by on_response and on_timeout, which run inside the waiting loop on the same thread, so
// it needs no lock. The code starts at 2, which counts as a failure: only 0 is a success, and 1 is
// a cancel.
struct Answer {
  bool done = false;
  bool timed_out = false;
  guint32 code = 2;
  std::optional<std::string> uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer user) {
  auto* answer = static_cast<Answer*>(user);
  // Only the first well-formed response counts; a second one would overwrite code and uri.
  if (answer->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  // "@a{sv}" hands over a reference that owned releases, while "&s" below only borrows from
  // results, so the uri is copied before owned goes.
  g_variant_get(params, "(u@a{sv})", &answer->code, &results);
  Variant owned(results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri) && uri) answer->uri = uri;
  answer->done = true;
}

gboolean on_timeout(gpointer user) {
  auto* answer = static_cast<Answer*>(user);
  answer->timed_out = true;
  return G_SOURCE_REMOVE;
}

// A token per call: the request object's path is built from it.
std::string next_token() {
  // Atomic, so calls on several threads get different tokens; process 4242 starts with
  // "corvane_4242_1".
  static std::atomic<unsigned> counter{0};
  return "corvane_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

std::string request_path(GDBusConnection* bus, const std::string& token) {
  // ":1.42" becomes "1_42".
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  // Has to match the path the portal builds itself, or the early subscription hears nothing:
  // ":1.42" and the token "corvane_4242_1" give
  // "/org/freedesktop/portal/desktop/request/1_42/corvane_4242_1".
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Whether the error says nobody on the bus took the call.
bool unanswered(const GError* e) {
  return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

std::expected<ScreenImage, PortalError> read_portal_file(const std::string& uri, std::time_t asked_at) {
  gchar* raw = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!raw) return std::unexpected(PortalError{true, "the screenshot portal gave no local file: " + uri});
  const std::filesystem::path file(raw);
  g_free(raw);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxPortalFileBytes)
    return std::unexpected(PortalError{true, "cannot read the screenshot portal's file " + file.string()});
  auto bytes = util::read_whole_file(file, util::FollowLinks::No);
  // Decided apart from the result of the read, so the portal's temporary file goes even when it
  // could not be read.
  const bool disposable = portal_file_is_disposable(file, asked_at);
  if (disposable) std::filesystem::remove(file, ec);
  if (!bytes) return std::unexpected(PortalError{true, "cannot read the screenshot portal's file " + file.string()});
  auto image = image::decode(*bytes, kMaxScreenSide);
  if (!image) return std::unexpected(PortalError{true, "the screenshot portal's file: " + image.error()});
  return std::move(*image);
}

}  // namespace

bool portal_file_is_disposable(const std::filesystem::path& file, std::time_t asked_at) {
  struct stat st {};
  // lstat judges the link itself, so a symbolic link, like a file of another user, is not
  // disposable.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // A second's slack for file systems that round times down.
  if (st.st_mtime + 1 < asked_at) return false;
  // Normalised as text, so "/tmp/../home/a.png" counts as a file in "/home" and not in "/tmp".
  const auto dir = file.lexically_normal().parent_path();
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path tmp_dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp").lexically_normal();
  if (dir == tmp_dir || dir == std::filesystem::path("/tmp")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  const auto run_dir = std::filesystem::path(runtime).lexically_normal();
  const auto rel = dir.lexically_relative(run_dir);
  // Unlike the temporary folder, the runtime folder counts at any depth: "/run/user/1000/doc/a"
  // seen from "/run/user/1000" is "doc/a", while a folder outside begins with "..".
  return !rel.empty() && *rel.begin() != "..";
}

std::expected<ScreenImage, PortalError> capture_through_portal(std::chrono::milliseconds timeout) {
  // Declared first so that it is destroyed last: bus closes while the context still exists, and
  // the destructor then drains what is left.
  OwnContext context;
  GError* raw_error = nullptr;
  // A connection of our own: the process's shared one would tie this call to
  // whatever main loop runs it.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  if (!address) {
    Error e(raw_error);
    return std::unexpected(PortalError{false, std::string("no session bus: ") + e->message});
  }
  Connection bus(
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &raw_error));
  g_free(address);
  if (!bus) {
    Error e(raw_error);
    return std::unexpected(PortalError{false, std::string("no session bus: ") + e->message});
  }
  // Keeps a lost bus from ending the whole process.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  // Subscribed before the call: a quick portal may answer before the call
  // returns the request's path.
  const std::string token = next_token();
  std::string path = request_path(bus.get(), token);
  Answer answer;
  guint subscription =
      g_dbus_connection_signal_subscribe(bus.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &answer, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  // Taken before the call, so a file written during it is not mistaken for an older one.
  const std::time_t asked_at = std::time(nullptr);
  // Returns only the handle of the request; the uri of the picture comes later with the signal.
  // The timeout applies here and again to the timer below, so the two waits together can last
  // twice as long.
  Variant reply(g_dbus_connection_call_sync(bus.get(), kPortalName, kPortalPath, kScreenshotInterface, "Screenshot",
                                            g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                            G_DBUS_CALL_FLAGS_NONE, int(timeout.count()), nullptr, &raw_error));
  if (!reply) {
    Error e(raw_error);
    // Needed on each way out from here, since on_response holds a pointer to the local answer.
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    const bool answered = !unanswered(e.get());
    return std::unexpected(PortalError{answered, std::string("the screenshot portal failed: ") + e->message});
  }
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  if (handle && path != handle && !answer.done) {
    // Portals older than handle_token pick their own path.
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    // The Close call after a timeout uses path too, so it must name the portal's own request.
    path = handle;
    subscription =
        g_dbus_connection_signal_subscribe(bus.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &answer, nullptr);
  }

  GSource* timer = g_timeout_source_new(guint(timeout.count()));
  g_source_set_callback(timer, &on_timeout, &answer, nullptr);
  // Attached to the private context, since the loop iterates no other; without the timer its
  // blocking iteration could wait forever.
  g_source_attach(timer, context.get());
  while (!answer.done && !answer.timed_out) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_dbus_connection_signal_unsubscribe(bus.get(), subscription);

  // Tests done rather than timed_out, so an answer that arrives together with the timeout is still
  // used.
  if (!answer.done) {
    // Tell the portal to give up, so no dialog stays behind.
    g_dbus_connection_call(bus.get(), kPortalName, path.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // The Close call is only queued so far; it has to be sent before bus closes on return.
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return std::unexpected(PortalError{true, "the screenshot portal did not answer in time"});
  }
  if (answer.code == 1) return std::unexpected(PortalError{true, "the screenshot was cancelled"});
  if (answer.code != 0 || !answer.uri)
    return std::unexpected(PortalError{true, "the screenshot portal could not take the screenshot"});
  return read_portal_file(*answer.uri, asked_at);
}

}  // namespace corvane::platform
