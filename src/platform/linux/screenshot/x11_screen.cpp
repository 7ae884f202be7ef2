/*
 * Reads the screen, finds the window under the pointer and holds a global key grab, all through
 * Xlib. Captures and pointer queries open a connection, ask and close it again. The hotkey instead
 * keeps one connection for its lifetime: calls that change it queue tasks for its thread, which
 * runs them, handles key presses and sleeps in poll until the server or the wake pipe has
 * something. Key text passes through parse_hotkey, keysym_of and XKeysymToKeycode before a grab is
 * tried. Requests whose errors must not reach the process's own handler run under an ErrorTrap.
 */
#include "platform/linux/screenshot/x11_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
  void operator()(XImage* i) const {
    if (i) XDestroyImage(i);
  }
};

template <class T>
struct XFreer {
  void operator()(T* p) const {
    if (p) XFree(p);
  }
};

std::string no_display_error() {
  const char* name = std::getenv("DISPLAY");
  return name && *name ? std::string("cannot open the X display ") + name
                       : std::string("no X display: screen capture needs an X11 session");
}

// One colour channel of a pixel, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long v = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  const unsigned long max = (1UL << bits) - 1;
  // Narrow channels are stretched so that full stays full: with mask 0xf800 (shift 11, 5 bits) the
  // value 31 gives 255 and 16 gives 16 * 255 / 31 = 131.
  return static_cast<std::uint8_t>(v * 255 / max);
}

ScreenImage to_rgb(XImage& img, const Visual& visual) {
  ScreenImage out;
  out.width = static_cast<std::uint32_t>(img.width);
  out.height = static_cast<std::uint32_t>(img.height);
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  // An image that carries no channel masks of its own takes those of the root window's visual.
  const unsigned long rm = img.red_mask ? img.red_mask : visual.red_mask;
  const unsigned long gm = img.green_mask ? img.green_mask : visual.green_mask;
  const unsigned long bm = img.blue_mask ? img.blue_mask : visual.blue_mask;
  // With this layout a pixel lies in memory as blue, green, red and an unused byte, so rows can be
  // copied without an XGetPixel call per pixel. Any other depth, byte order or mask takes the slow
  // path below.
  const bool fast =
      img.bits_per_pixel == 32 && img.byte_order == LSBFirst && rm == 0xff0000 && gm == 0xff00 && bm == 0xff;
  std::uint8_t* dst = out.rgb.data();
  for (int y = 0; y < img.height; ++y) {
    if (fast) {
      // Rows start bytes_per_line apart, which may be more than width * 4 because of padding.
      const auto* row = reinterpret_cast<const std::uint8_t*>(img.data) + std::size_t(y) * img.bytes_per_line;
      for (int x = 0; x < img.width; ++x, dst += 3) {
        dst[0] = row[x * 4 + 2];
        dst[1] = row[x * 4 + 1];
        dst[2] = row[x * 4 + 0];
      }
      continue;
    }
    for (int x = 0; x < img.width; ++x, dst += 3) {
      const unsigned long p = XGetPixel(&img, x, y);
      dst[0] = channel(p, rm);
      dst[1] = channel(p, gm);
      dst[2] = channel(p, bm);
    }
  }
  return out;
}

// Gives none when the window does not state its process in the expected form, so such a window
// never compares equal to our own pid.
std::optional<long> window_pid(Display* d, Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success)
    return std::nullopt;
  std::unique_ptr<unsigned char, XFreer<unsigned char>> hold(data);
  if (type != XA_CARDINAL || format != 32 || n != 1) return std::nullopt;
  // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit systems, so the cast must be
  // to long and not to a 32-bit type.
  return *reinterpret_cast<long*>(data);
}

// Bottom to top: the window manager's stacking list, else the root's children.
std::vector<Window> stacked_windows(Display* d, Window root) {
  std::vector<Window> out;
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", True);
  if (list != None) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, list, 0, 1L << 16, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
        Success) {
      std::unique_ptr<unsigned char, XFreer<unsigned char>> hold(data);
      if (type == XA_WINDOW && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        out.assign(ids, ids + n);
        // A list of the right type is taken even when it is empty; the root's children are asked
        // only when the property is absent or of another form.
        return out;
      }
    }
  }
  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root_ret, &parent, &children, &n)) {
    std::unique_ptr<Window, XFreer<Window>> hold(children);
    out.assign(children, children + n);
  }
  return out;
}

// The error handler is one for the process and GTK has its own: ours is put
// in only around our own requests, notes the errors of our connection and
// hands every other one on.
class ErrorTrap {
 public:
  // The mutex is taken before the shared statics are touched and held until the destructor is
  // done, so one trap exists at a time in the process. It is not recursive: a second trap on the
  // same thread would wait for itself.
  explicit ErrorTrap(Display* d) : lock_(mutex()), d_(d) {
    trapped() = d;
    code() = 0;
    previous() = XSetErrorHandler(&handle);
  }
  ~ErrorTrap() {
    // Errors arrive after the requests that caused them, so the server must answer everything
    // before the old handler returns; a late one would otherwise reach that handler.
    XSync(d_, False);
    XSetErrorHandler(previous());
    trapped() = nullptr;
  }
  // The first error since the trap was set, after the server answered all.
  int error() {
    XSync(d_, False);
    return code();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static Display*& trapped() {
    static Display* d = nullptr;
    return d;
  }
  static int& code() {
    static int c = 0;
    return c;
  }
  static XErrorHandler& previous() {
    static XErrorHandler h = nullptr;
    return h;
  }
  static int handle(Display* d, XErrorEvent* e) {
    if (d != trapped()) return previous() ? previous()(d, e) : 0;
    if (code() == 0) code() = e->error_code;
    return 0;
  }

  std::lock_guard<std::mutex> lock_;
  Display* d_;
};

class X11Grabber final : public ScreenGrabber {
 public:
  std::expected<ScreenImage, std::string> capture_screen() override {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return std::unexpected(no_display_error());
    const int screen = DefaultScreen(d.get());
    const Window root = RootWindow(d.get(), screen);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d.get(), root, &attrs)) return std::unexpected("cannot read the root window");
    // Checked before the image is asked for, so both sides are between 1 and kMaxScreenSide when
    // the buffer is sized. The casts are safe only after the tests for values of zero or less.
    if (attrs.width <= 0 || attrs.height <= 0 || std::uint32_t(attrs.width) > kMaxScreenSide ||
        std::uint32_t(attrs.height) > kMaxScreenSide)
      return std::unexpected("the screen has no usable size");
    // Declared after the connection, so it is freed before the connection closes.
    std::unique_ptr<XImage, ImageDestroyer> img(
        XGetImage(d.get(), root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap));
    if (!img) return std::unexpected("the X server gave no image of the screen");
    return to_rgb(*img, *attrs.visual);
  }

  std::optional<HoverRect> window_under_pointer() override {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return std::nullopt;
    // Windows that go away between the listing and the question raise
    // BadWindow; those are skipped.
    ErrorTrap trap(d.get());
    return find(d.get());
  }

 private:
  static std::optional<HoverRect> find(Display* d) {
    const Window root = DefaultRootWindow(d);
    Window root_ret = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, root, &root_ret, &child, &px, &py, &wx, &wy, &mask)) return std::nullopt;
    const long self = static_cast<long>(getpid());
    auto windows = stacked_windows(d, root);
    // The list runs bottom to top, so walking it backwards makes the first window that holds the
    // pointer the topmost one.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, *it, &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
      // The overlay itself covers the screen: look through it.
      if (window_pid(d, *it) == self) continue;
      // A window's own x and y are relative to its parent, which may be a window manager's frame;
      // translating its corner gives root coordinates like those of the pointer.
      int x = 0, y = 0;
      Window ignored = 0;
      if (!XTranslateCoordinates(d, *it, root, 0, 0, &x, &y, &ignored)) continue;
      // The right and bottom edges are exclusive: a window at x = 100 with width 50 covers 100 to
      // 149.
      if (px >= x && py >= y && px < x + a.width && py < y + a.height) return HoverRect{x, y, a.width, a.height};
    }
    return std::nullopt;
  }
};

// The page's key names for keys whose X name differs; letters, digits and
// F1..F24 are their own X names.
KeySym keysym_of(const std::string& key) {
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"Space", "space"},   {"Tab", "Tab"},      {"Enter", "Return"},  {"PrintScreen", "Print"}, {"Insert", "Insert"},
      {"Delete", "Delete"}, {"Home", "Home"},    {"End", "End"},       {"PageUp", "Prior"},      {"PageDown", "Next"},
      {"Up", "Up"},         {"Down", "Down"},    {"Left", "Left"},     {"Right", "Right"},       {"`", "grave"},
      {"-", "minus"},       {"=", "equal"},      {"[", "bracketleft"}, {"]", "bracketright"},    {"\\", "backslash"},
      {";", "semicolon"},   {"'", "apostrophe"}, {",", "comma"},       {".", "period"},          {"/", "slash"},
  };
  for (const auto& [page, x] : names)
    if (key == page) return XStringToKeysym(std::string(x).c_str());
  // Case is dropped, so "S" and "s" give the same key; Shift counts only as a modifier of the
  // combination.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
    return XStringToKeysym(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])))).c_str());
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    const int n = std::atoi(key.c_str() + 1);
    // Comparing the number written back with the text refuses what atoi lets through: "F03" gives
    // 3 but "3" is not "03", and "F3x" fails the same way.
    if (n >= 1 && n <= 24 && std::to_string(n) == key.substr(1)) return XStringToKeysym(key.c_str());
  }
  return NoSymbol;
}

// A grabbed key without the lock bits. Those are added at each grab and release, so two different
// Grabs never share a variant.
struct Grab {
  KeyCode code = 0;
  unsigned int mods = 0;
  bool operator==(const Grab&) const = default;
};

// Caps Lock and Num Lock must not make the combination miss.
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// After the constructor, Xlib calls on display_ and changes to the hotkey's state happen on
// thread_ alone; public methods hand their work over with call() and wait. For that reason
// on_press, which runs on that thread, must not call set_hotkey, set_enabled or set_recording: it
// would wait for itself.
class X11Hotkey final : public ScreenshotHotkey {
 public:
  X11Hotkey(std::string hotkey, bool enabled, std::function<void()> on_press)
      : hotkey_(std::move(hotkey)), enabled_(enabled), on_press_(std::move(on_press)) {
    display_.reset(XOpenDisplay(nullptr));
    // A missing display and a failed pipe both end with display_ null, which is the one sign of
    // "not ready" the other methods test.
    if (!display_ || pipe(wake_) != 0) {
      display_.reset();
      return;
    }
    // The thread does not run yet, so this grab happens right here. If it fails, the object is
    // still ready and merely holds no key.
    call([this] {
      if (enabled_) (void)grab_text(hotkey_);
    });
    thread_ = std::thread([this] { loop(); });
  }

  ~X11Hotkey() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake();
      // The thread reads the pipe and uses the connection until it ends, so it is joined before
      // the pipe is closed and the members go.
      thread_.join();
    }
    if (wake_[0] >= 0) {
      close(wake_[0]);
      close(wake_[1]);
    }
  }

  std::expected<void, std::string_view> set_hotkey(std::string_view text) override {
    auto combo = parse_hotkey(text);
    if (!combo) return std::unexpected(combo.error());
    // The text is judged before the display, so a bad combination is reported as invalid even
    // where no key can be grabbed.
    if (keysym_of(combo->key) == NoSymbol) return std::unexpected(kHotkeyInvalid);
    if (!display_) return std::unexpected(kHotkeyRegisterFailed);
    std::expected<void, std::string_view> result;
    call([&] {
      // While disabled, result keeps its default of success and the text is only stored;
      // set_enabled grabs it later. A failed grab leaves hotkey_ as it was.
      if (enabled_) result = grab_text(std::string(text));
      if (result) hotkey_ = std::string(text);
    });
    return result;
  }

  void set_enabled(bool enabled) override {
    if (!display_) return;
    call([&] {
      // Presses already sent by the server are judged while enabled_ still has its old value.
      XSync(display_.get(), False);
      handle_events();
      if (enabled == enabled_) return;
      enabled_ = enabled;
      if (enabled) {
        (void)grab_text(hotkey_);
      } else {
        release();
      }
    });
  }

  bool ready() const override { return display_ != nullptr; }
  // Without an X server (a Wayland session) no key can be grabbed at all.
  std::string_view unavailable_error() const override { return kHotkeyRegisterFailed; }

  void set_recording(bool recording) override {
    if (!display_) return;
    call([&] {
      // Presses the server had before the change still count under the old
      // state.
      XSync(display_.get(), False);
      handle_events();
      recording_ = recording;
    });
  }

 private:
  // Runs fn on the hotkey thread (or now, before it starts) and waits.
  void call(const std::function<void()>& fn) {
    if (!thread_.joinable()) return fn();
    std::promise<void> done;
    {
      std::lock_guard lock(mutex_);
      // The task refers to fn and done on the caller's stack, which is sound because the caller
      // waits below until the task has run.
      tasks_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    wake();
    done.get_future().wait();
  }

  void wake() {
    const char b = 1;
    (void)!write(wake_[1], &b, 1);
  }

  std::expected<void, std::string_view> grab_text(const std::string& text) {
    auto combo = parse_hotkey(text);
    if (!combo) return std::unexpected(combo.error());
    const KeySym sym = keysym_of(combo->key);
    if (sym == NoSymbol) return std::unexpected(kHotkeyInvalid);
    // The keycode is looked up in the current keyboard mapping; 0 means that no key gives this
    // symbol.
    Grab next{XKeysymToKeycode(display_.get(), sym), 0};
    if (next.code == 0) return std::unexpected(kHotkeyRegisterFailed);
    if (combo->ctrl) next.mods |= ControlMask;
    if (combo->alt) next.mods |= Mod1Mask;
    if (combo->shift) next.mods |= ShiftMask;
    if (combo->super) next.mods |= Mod4Mask;
    // Grabbing what this connection holds already would succeed and the
    // release of the old one would then drop it.
    if (current_ == next) return {};
    const Window root = DefaultRootWindow(display_.get());
    bool taken = false;
    {
      ErrorTrap trap(display_.get());
      // A grab matches its modifiers exactly, so each lock state needs one of its own, four per
      // combination.
      for (unsigned int lock : kLockVariants)
        XGrabKey(display_.get(), next.code, next.mods | lock, root, False, GrabModeAsync, GrabModeAsync);
      // XGrabKey returns before the server has decided, so a refusal, such as a key held by
      // another client, shows only after the sync in error(). One refused variant gives up all
      // four; the old combination is not touched.
      taken = trap.error() != 0;
      if (taken)
        for (unsigned int lock : kLockVariants) XUngrabKey(display_.get(), next.code, next.mods | lock, root);
    }
    if (taken) return std::unexpected(kHotkeyRegisterFailed);
    // Only now is the old grab dropped, so a failure above leaves it working. The trap above has
    // ended by this point, as release() sets its own and would otherwise lock the mutex twice.
    release();
    current_ = next;
    return {};
  }

  void release() {
    if (!current_) return;
    ErrorTrap trap(display_.get());
    for (unsigned int lock : kLockVariants)
      XUngrabKey(display_.get(), current_->code, current_->mods | lock, DefaultRootWindow(display_.get()));
    current_.reset();
  }

  void handle_events() {
    Display* d = display_.get();
    while (XPending(d) > 0) {
      XEvent ev{};
      XNextEvent(d, &ev);
      if (ev.type != KeyPress || !current_ || !enabled_ || recording_) continue;
      // Lock and button bits are removed before comparing: Ctrl+Shift+S with Caps Lock on arrives
      // as 4 + 1 + 2 = 7 and becomes 5, equal to the stored mods.
      const unsigned int mods = ev.xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
      if (ev.xkey.keycode == current_->code && mods == current_->mods) on_press_();
    }
  }

  void loop() {
    Display* d = display_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        tasks.swap(tasks_);
      }
      // Run without the mutex, so other threads can queue more meanwhile. Their wake byte stays in
      // the pipe and makes the next poll return at once.
      for (auto& t : tasks) t();
      // Must come before poll: a sync in a task may have moved events from the socket into Xlib's
      // own queue, where poll cannot see them.
      handle_events();
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        (void)!read(wake_[0], buf, sizeof buf);
      }
    }
    release();
    XSync(d, False);
  }

  DisplayPtr display_;
  int wake_[2] = {-1, -1};
  // From here to recording_, fields belong to the hotkey thread once it runs and need no lock.
  std::string hotkey_;
  bool enabled_ = false;
  // Empty while disabled or when no grab succeeded.
  std::optional<Grab> current_;
  bool recording_ = false;
  std::function<void()> on_press_;
  // Guards stopping_ and tasks_ only.
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::function<void()>> tasks_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<ScreenshotHotkey> start_x11_hotkey(std::string hotkey, bool enabled, std::function<void()> on_press) {
  return std::make_shared<X11Hotkey>(std::move(hotkey), enabled, std::move(on_press));
}

std::shared_ptr<ScreenGrabber> make_x11_screen_grabber() { return std::make_shared<X11Grabber>(); }

// The probing connection is closed again before the function returns.
bool x11_display_opens() { return DisplayPtr(XOpenDisplay(nullptr)) != nullptr; }

}  // namespace corvane::platform
