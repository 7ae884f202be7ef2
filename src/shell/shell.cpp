/*
 * Runs the desktop shell from start to end: it claims the single instance, serves the UI over
 * loopback, opens windows on it and routes calls from the pages. run_shell prepares the data
 * folder and the claim, then ShellCore::run starts the worker threads, the second-start listener,
 * the UI server, the main window and the set-up callback in that order, and blocks in the main
 * loop until exit. Network events arrive on the workers, while window and dialog work is posted to
 * the main loop. Calls and second starts that come before set-up is done are queued under mutex_
 * and delivered afterwards. Callbacks hold weak pointers to the core, so a late one finds it gone
 * instead of keeping it alive.
 */
#include "shell/shell.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "common/util/exec_self.hpp"
#include "common/util/files.hpp"
#include "shell/autostart.hpp"
#include "shell/shell_commands.hpp"
#include "shell/shell_core.hpp"

namespace corvane::shell {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Both live in the data folder. The first is written only when there are no native windows, the
// second only when no port was given on the command line.
constexpr std::string_view kUiUrlFile = "ui-url";
constexpr std::string_view kUiPortFile = "ui-port";
// A window created from another thread waits this long for the main loop.
constexpr auto kCreateWindowWait = std::chrono::seconds(30);

// Only the exact value "1" switches a flag on; "true", "yes" or an empty value count as off.
bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

void log_error(const std::string& text) { std::fprintf(stderr, "[corvane] %s\n", text.c_str()); }

// Written whole and readable by this user only: it carries the token.
std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view text) {
  // The text goes to a temporary file beside the target and is renamed over it, so a reader sees
  // the old content or the new, never a part. The process id keeps two processes from sharing a
  // temporary file.
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if something took the name after the unlink, so an existing file or
  // link is never written through.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot write " + path.string() + ": " + std::strerror(errno));
  // The mode given to open is narrowed by the umask; fchmod makes it exactly 0600.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename, so a crash cannot leave the final name on an
  // empty file.
  ok = ok && ::fsync(fd) == 0;
  // close may change errno, so the reason for a failed write is kept first. A failed rename is
  // reported from the fresh errno instead.
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = ok ? errno : err;
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + path.string() + ": " + std::strerror(e));
  }
  return {};
}

// Returns 0 for a missing file or anything but a whole number from 1 to 65535: "8123" is used,
// "8123x" and "70000" are not. The server start takes 0 to mean a port chosen by the system.
std::uint16_t remembered_port(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) return 0;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size() || value == 0 || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

// The label is appended to the window's URL without escaping, so characters such as & or a space
// must not get in.
bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (unsigned char c : label) {
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

// Replaces the process image in place, with the same arguments. Nothing of
// this process may stay open in the new one: its listening sockets would
// keep the UI port and the single-instance socket from being bound again.
void exec_self(const std::vector<std::string>& argv) {
  // Comes back only if the exec failed, so the lines after it are the error path. /proc/self/exe
  // names the running program whatever the working directory or argv[0] says.
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back("corvane");
  util::exec_in_place("/proc/self/exe", std::move(args));
  log_error(std::string("restart failed: ") + std::strerror(errno));
}

// The core owns this object through window_shell_, so it points back weakly; a shared pointer
// would make a cycle and neither would be freed. Without a core or a main window the focus is
// unknown (nullopt) and the requests do nothing.
class ShellWindowShell final : public platform::WindowShell {
 public:
  explicit ShellWindowShell(std::weak_ptr<ShellCore> core) : core_(std::move(core)) {}

  std::optional<bool> main_window_focused() override {
    auto core = core_.lock();
    auto w = core ? core->shell_window("main") : nullptr;
    if (!w) return std::nullopt;
    return w->state().focused;
  }
  void request_window_attention() override {
    auto core = core_.lock();
    if (auto w = core ? core->shell_window("main") : nullptr) w->request_user_attention(Attention::Critical);
  }
  void show_tray_image(platform::TrayImage image) override {
    if (auto core = core_.lock()) core->desktop().tray().show_image(image);
  }

 private:
  std::weak_ptr<ShellCore> core_;
};

}  // namespace

// weak_from_this is still empty during construction, so whatever needs it waits for run or later.
ShellCore::ShellCore(ShellOptions options, ShellCallbacks callbacks, std::unique_ptr<Desktop> desktop)
    : options_(std::move(options)),
      callbacks_(std::move(callbacks)),
      desktop_(std::move(desktop)),
      test_hooks_(env_flag("CORVANE_TEST_HOOKS")) {
  if (const char* q = std::getenv("CORVANE_DIALOG_QUEUE"); q && *q) dialog_queue_.emplace(q);
}

ShellCore::~ShellCore() { stop_runtime(); }

void ShellCore::start_runtime() {
  // Without the work guard, io_.run() would return as soon as nothing was pending and the workers
  // would end.
  work_.emplace(io_.get_executor());
  unsigned n = options_.runtime_threads;
  // hardware_concurrency may be 0 when unknown, which gives 2 threads; 16 cores give 8.
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

// Runs from shutdown and again from the destructor; the second time there are no workers left to
// join. It must not be called on a worker, which would then join itself. Handlers still queued in
// io_ are not run.
void ShellCore::stop_runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

std::expected<void, std::string> ShellCore::start_ui_server() {
  std::weak_ptr<ShellCore> weak = weak_from_this();
  UiServerHooks hooks;
  hooks.assets = options_.assets;
  // Tests wait for idle connections to time out without waiting 30 s.
  if (const char* idle = std::getenv("CORVANE_UI_IDLE_TIMEOUT_MS"); test_hooks_ && idle && *idle) {
    // Text that is not a number reads as 0 and is raised to 1, so "250" gives 250 ms and "abc" or
    // "-5" gives 1 ms.
    hooks.idle_timeout = std::chrono::milliseconds(std::max(1L, std::strtol(idle, nullptr, 10)));
  }
  hooks.on_call = [weak](BridgeCall call, Responder respond) {
    if (auto self = weak.lock()) {
      self->on_call(std::move(call), std::move(respond));
    } else {
      respond(false, "\"the shell has ended\"");
    }
  };
  hooks.on_connection = [weak](const std::string& label, bool open) {
    if (auto self = weak.lock()) self->on_connection(label, open);
  };
  const fs::path port_file = options_.data_dir / std::string(kUiPortFile);
  // A page's local storage belongs to its origin, port included: the port of
  // the last run keeps the front end's preferences whenever it is free.
  std::uint16_t port = options_.ui_port ? options_.ui_port : remembered_port(port_file);
  try {
    try {
      // The hooks are passed without a move because the second attempt below needs them intact.
      server_ = UiServer::start(io_, port, hooks);
    } catch (const std::exception&) {
      // A port asked for on the command line is binding, so failure is reported. A remembered port
      // is only a preference and gives way to one chosen by the system.
      if (options_.ui_port) throw;
      server_ = UiServer::start(io_, 0, hooks);
    }
  } catch (const std::exception& e) {
    return std::unexpected("cannot start the UI server on 127.0.0.1:" + std::to_string(port) + ": " + e.what());
  }
  // Failure is ignored: the server already runs, and only the port for the next start is lost.
  if (!options_.ui_port) (void)write_private_file(port_file, std::to_string(server_->port()) + "\n");
  std::weak_ptr<UiServer> server = server_;
  // The sink holds the server weakly, so the event hub does not keep it alive after the core lets
  // go.
  events_.set_window_sink([server](std::string_view label, std::string_view event, std::string_view payload) {
    if (auto s = server.lock()) s->emit(label, event, payload);
  });
  return {};
}

int ShellCore::run(InstanceClaim claim) {
  // The workers must run first: the listener, the signal handler and the UI server all depend on
  // io_ being served.
  start_runtime();
  std::weak_ptr<ShellCore> weak = weak_from_this();
  listener_ = SecondStartListener::start(io_.get_executor(), std::move(claim.listener), [weak](SecondStart s) {
    if (auto self = weak.lock()) self->second_start(std::move(s));
  });
  asio::signal_set signals(io_, SIGINT, SIGTERM);
  signals.async_wait([weak](const boost::system::error_code& ec, int) {
    if (auto self = weak.lock(); self && !ec) self->exit(0);
  });

  // Stays 1 when the server, the main window or the set-up fails; only a main loop that has run
  // replaces it. Each of these failures still passes through shutdown below.
  int code = 1;
  if (auto started = start_ui_server(); !started) {
    log_error(started.error());
  } else if (auto main = make_window(main_window_config()); !main) {
    log_error("cannot create the main window: " + main.error());
  } else {
    // The main window already exists here, so set-up may use it. Its page may be loading and
    // calling already; those calls wait in early_calls_.
    auto set_up = callbacks_.setup ? callbacks_.setup(*this) : std::expected<void, std::string>{};
    if (!set_up) {
      log_error("set-up failed: " + set_up.error());
    } else {
      std::vector<std::pair<BridgeCall, Responder>> early;
      {
        // Opening the gate and taking the queue under one lock means no call can be queued after
        // the queue was emptied. Routing happens after the lock is released, since handlers may
        // need mutex_ themselves.
        std::lock_guard lock(mutex_);
        calls_open_ = true;
        early.swap(early_calls_);
      }
      for (auto& [call, respond] : early) route(std::move(call), std::move(respond));
      ready();
      // Without native windows somebody has to open the UI in a browser, so its address is
      // published in a file and on standard output.
      if (!desktop_->native()) {
        // The file first: whoever reads the line may look for the file at once.
        const std::string url = server_->url();
        if (auto w = write_private_file(options_.data_dir / std::string(kUiUrlFile), url + "\n"); !w) {
          log_error(w.error());
        }
        std::printf("CorVane UI: %s\n", url.c_str());
        // Standard output is buffered in full when it goes to a pipe, and the main loop blocks
        // next; without the flush a reader would wait for the line until exit.
        std::fflush(stdout);
      }
      // Blocks until exit stores the code and asks the loop to quit, so the code is in place when
      // it is read.
      desktop_->loop().run();
      code = exit_code_.load();
    }
  }
  boost::system::error_code ignored;
  signals.cancel(ignored);
  shutdown();
  // The claim's lock is released last, when it goes out of scope: a new
  // instance must not start while this one still serves.
  return code;
}

// The sources of new work stop first: server, listener, event sink, then windows. The workers are
// joined after that, so on_stopped runs when none of them can call into the application any more.
void ShellCore::shutdown() {
  if (server_) server_->stop();
  if (listener_) listener_->stop();
  events_.set_window_sink([](std::string_view, std::string_view, std::string_view) {});
  desktop_->close_all();
  {
    std::lock_guard lock(mutex_);
    windows_.clear();
  }
  stop_runtime();
  if (callbacks_.on_stopped) callbacks_.on_stopped();
}

// Returns false when the loop no longer takes work. Callers that owe somebody an answer must check
// it, as create_window and route do.
bool ShellCore::post_to_main(std::function<void()> fn) { return desktop_->loop().post(std::move(fn)); }

// Also called from the signal handler on a worker, so it only stores the code and asks the loop to
// quit; the teardown follows in run on the main thread.
void ShellCore::exit(int code) {
  exit_code_.store(code);
  desktop_->loop().quit();
}

// Replacing the process image runs no destructors, and neither shutdown nor on_stopped is called
// first. If it returns, the restart failed and this process carries on.
void ShellCore::restart() { exec_self(options_.argv); }

std::shared_ptr<platform::WindowShell> ShellCore::window_shell() {
  // Made on first use, when weak_from_this works; the lock ensures that two threads asking at once
  // get the same object.
  std::lock_guard lock(mutex_);
  if (!window_shell_) window_shell_ = std::make_shared<ShellWindowShell>(weak_from_this());
  return window_shell_;
}

// Must run on the main thread, and only after start_ui_server has succeeded, because it uses
// server_ unchecked. The lock is released while the window is made, as its hooks may reach methods
// that take mutex_. The label check still holds at the insert because no other thread creates
// windows.
std::expected<std::shared_ptr<ShellWindow>, std::string> ShellCore::make_window(const WindowConfig& config) {
  if (!valid_label(config.label)) return std::unexpected("a window label is 1 to 64 letters, digits, - or _");
  {
    std::lock_guard lock(mutex_);
    if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
  }
  std::weak_ptr<ShellCore> weak = weak_from_this();
  WindowHooks hooks;
  // Closing touches the window, so a request from another thread is posted. The posted task locks
  // the weak pointer again, since the core may end before it runs.
  hooks.close_requested = [weak](const std::string& label) {
    auto self = weak.lock();
    if (!self) return;
    if (self->desktop_->loop().on_main_thread()) {
      self->close_requested(label);
    } else {
      self->post_to_main([weak, label] {
        if (auto s = weak.lock()) s->close_requested(label);
      });
    }
  };
  hooks.resized = [weak](const std::string& label, PhysicalSize inner) {
    if (auto self = weak.lock()) {
      self->emit_to_pages(
          label, "window-resized",
          "{\"width\":" + std::to_string(inner.width) + ",\"height\":" + std::to_string(inner.height) + "}");
    }
  };
  hooks.emit = [weak](const std::string& event, const std::string& payload) {
    if (auto self = weak.lock()) self->events().emit(event, payload);
  };
  // The server's URL already carries a query, hence the &. A window labelled "main" loads that URL
  // with "&window=main" at the end.
  auto window = desktop_->create_window(config, std::move(hooks), server_->url() + "&window=" + config.label);
  if (!window) return window;
  std::lock_guard lock(mutex_);
  windows_.emplace(config.label, *window);
  return window;
}

std::expected<std::shared_ptr<Window>, std::string> ShellCore::create_window(WindowConfig config) {
  // On the main thread the window is made directly: waiting for a task posted to the same thread
  // would block it for good.
  if (desktop_->loop().on_main_thread()) {
    auto w = make_window(config);
    if (!w) return std::unexpected(w.error());
    return std::shared_ptr<Window>(*w);
  }
  // Shared with the posted task, which may run after this caller has given up waiting and must
  // still have a promise to fill.
  auto promise = std::make_shared<std::promise<std::expected<std::shared_ptr<Window>, std::string>>>();
  auto future = promise->get_future();
  std::weak_ptr<ShellCore> weak = weak_from_this();
  const bool posted = post_to_main([weak, promise, config = std::move(config)] {
    auto self = weak.lock();
    if (!self) return promise->set_value(std::unexpected("the shell has ended"));
    auto w = self->make_window(config);
    if (!w) return promise->set_value(std::unexpected(w.error()));
    promise->set_value(std::shared_ptr<Window>(*w));
  });
  if (!posted) return std::unexpected("the main loop has ended");
  // Bounds the wait if the loop is busy or ends after accepting the task.
  if (future.wait_for(kCreateWindowWait) != std::future_status::ready) {
    return std::unexpected("the main loop did not create the window in time");
  }
  return future.get();
}

void ShellCore::create_tray(TrayTexts texts, TraySend send) {
  std::weak_ptr<ShellCore> weak = weak_from_this();
  desktop_->tray().create(std::move(texts), TrayActions{
                                                .show =
                                                    [weak] {
                                                      if (auto s = weak.lock()) show_main_window(*s);
                                                    },
                                                .quit =
                                                    [weak] {
                                                      if (auto s = weak.lock()) s->exit(0);
                                                    },
                                                .send_to =
                                                    [weak, send = std::move(send)](std::string id) {
                                                      // The title in the language of the moment.
                                                      if (auto s = weak.lock())
                                                        s->send_from_tray(
                                                            id, s->desktop().tray().state().texts.choose_files, send);
                                                    },
                                            });
}

// Only the labels change; the actions given to create_tray stay, and its file chooser title is
// read at each click, so it follows the new texts.
void ShellCore::set_tray_texts(TrayTexts texts) { desktop_->tray().set_texts(std::move(texts)); }

void ShellCore::set_tray_devices(std::vector<TrayDevice> devices) {
  // A device's address or last sighting may change without its name: an
  // open menu is not rebuilt under the pointer for that.
  if (desktop_->tray().state().devices == devices) return;
  desktop_->tray().set_devices(std::move(devices));
}

// With a dialog queue the answer comes from the queue and done runs before this returns. Otherwise
// the desktop shows the dialog and calls done with the answer, so callers must cope with either
// timing. An exhausted queue counts as a dismissed dialog.
void ShellCore::run_dialog(const DialogRequest& request, const std::string& parent,
                           std::function<void(std::expected<nlohmann::json, std::string>)> done) {
  if (auto* queue = dialog_queue()) {
    auto answer = queue->next(request);
    if (!answer) return done(dismissed_answer(request));
    return done(std::move(*answer));
  }
  desktop_->run_dialog(request, shell_window(parent),
                       [done = std::move(done)](nlohmann::json answer) { done(std::move(answer)); });
}

void ShellCore::send_from_tray(const std::string& device_id, const std::string& title, const TraySend& send) {
  DialogRequest request;
  request.kind = DialogKind::open;
  request.title = title;
  request.multiple = true;
  // The menu may be chosen on any thread the tray reports from; dialogs
  // belong on the main one.
  post_to_main([weak = weak_from_this(), request, device_id, send] {
    auto self = weak.lock();
    if (!self) return;
    self->run_dialog(request, "main", [device_id, send](std::expected<nlohmann::json, std::string> answer) {
      if (!answer) return log_error("file chooser of the tray: " + answer.error());
      // A dismissed chooser gives no filled array, so nothing is sent.
      if (!answer->is_array() || answer->empty() || !send) return;
      std::vector<std::string> paths;
      for (const auto& p : *answer) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
      send(device_id, std::move(paths));
    });
  });
}

// The item names are the contract with tray_action_for: a device with id "a1" gets the prefix
// followed by "a1", and the id is cut out again on a click. With no devices, the submenu holds one
// disabled entry instead of being empty.
std::vector<TrayItem> tray_menu(const TrayTexts& texts, const std::vector<TrayDevice>& devices) {
  TrayItem send_to{"tray-send-to", texts.send_to, true, {}};
  for (const auto& d : devices) send_to.items.push_back({std::string(kTrayDevicePrefix) + d.id, d.name, true, {}});
  if (devices.empty()) send_to.items.push_back({"tray-no-devices", texts.no_devices, false, {}});
  return {{"tray-show", texts.show, true, {}}, std::move(send_to), {"tray-quit", texts.quit, true, {}}};
}

// The result may be empty, for an unknown name or an action that was not set, so it must be tested
// before it is called. The device action holds its own copies of the id and the callback and can
// outlive both arguments.
std::function<void()> tray_action_for(const TrayActions& actions, std::string_view name) {
  if (name == "tray-show") return actions.show;
  if (name == "tray-quit") return actions.quit;
  if (!name.starts_with(kTrayDevicePrefix) || !actions.send_to) return {};
  return [send = actions.send_to, id = std::string(name.substr(kTrayDevicePrefix.size()))] { send(id); };
}

// Searches depth first, a parent before its children. The pointer leads into items and is valid
// only while that vector is unchanged.
const TrayItem* find_tray_item(const std::vector<TrayItem>& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.name == name) return &item;
    if (const TrayItem* inner = find_tray_item(item.items, name)) return inner;
  }
  return nullptr;
}

void ShellCore::ready() {
  std::deque<SecondStart> held;
  {
    // Setting the flag and taking the queue under one lock means a second start is either in held
    // or sees ready_ and posts itself; none is lost or delivered twice.
    std::lock_guard lock(mutex_);
    ready_ = true;
    held.swap(early_starts_);
  }
  for (auto& s : held) {
    post_to_main([weak = weak_from_this(), s = std::move(s)]() mutable {
      auto self = weak.lock();
      if (self && self->callbacks_.on_second_instance)
        self->callbacks_.on_second_instance(std::move(s.args), std::move(s.cwd));
    });
  }
}

// Called from the listener on a worker. Until ready() the application may not be set up, so the
// start is queued; afterwards the callback is run on the main loop.
void ShellCore::second_start(SecondStart start) {
  {
    std::lock_guard lock(mutex_);
    if (!ready_) {
      early_starts_.push_back(std::move(start));
      return;
    }
  }
  post_to_main([weak = weak_from_this(), s = std::move(start)]() mutable {
    auto self = weak.lock();
    if (self && self->callbacks_.on_second_instance)
      self->callbacks_.on_second_instance(std::move(s.args), std::move(s.cwd));
  });
}

std::string ShellCore::ui_url() const { return server_ ? server_->url() : std::string(); }

// The shared pointer keeps the window alive after the lock is released, even if shutdown clears
// the map meanwhile. An unknown label gives null.
std::shared_ptr<ShellWindow> ShellCore::shell_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> ShellCore::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

void ShellCore::emit_to_pages(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (server_) server_->emit(label, event, payload_json);
}

// A page can call as soon as it has loaded, which may be before set-up has finished. Such a call
// is kept with its responder and answered once run opens the gate.
void ShellCore::on_call(BridgeCall call, Responder respond) {
  {
    std::lock_guard lock(mutex_);
    if (!calls_open_) {
      early_calls_.emplace_back(std::move(call), std::move(respond));
      return;
    }
  }
  route(std::move(call), std::move(respond));
}

// Application commands go to dispatch on the calling thread, usually a worker; "plugin:" commands
// are for the shell itself and run on the main loop.
void ShellCore::route(BridgeCall call, Responder respond) {
  if (!call.cmd.starts_with("plugin:")) {
    if (callbacks_.dispatch) return callbacks_.dispatch(std::move(call), std::move(respond));
    return respond(false, nlohmann::json("unknown command " + call.cmd).dump());
  }
  const bool test_command = test_hooks_ && call.cmd.starts_with("plugin:test|");
  // Test commands pass without the allow list, but only when CORVANE_TEST_HOOKS was "1" at start;
  // otherwise they are checked like the rest.
  if (!test_command && !shell_command_allowed(call.cmd)) {
    // dump throws on text that is not valid UTF-8, and the command name comes from the page;
    // replace writes a substitute character so the refusal still goes out.
    return respond(false, nlohmann::json("shell command " + call.cmd + " is not allowed for window " + call.window)
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Shared because the task takes its captures with it: if the loop refuses the task, the
  // responder is still here to answer the page.
  auto shared = std::make_shared<Responder>(respond);
  const bool posted = post_to_main([weak = weak_from_this(), call = std::move(call), shared] {
    if (auto self = weak.lock()) {
      handle_shell_command(*self, call, *shared);
    } else {
      (*shared)(false, "\"the shell has ended\"");
    }
  });
  if (!posted) (*shared)(false, "\"the shell is shutting down\"");
}

void ShellCore::on_connection(const std::string& label, bool open) {
  if (auto w = shell_window(label)) w->connection_changed(open);
}

// The window is hidden, not destroyed: it stays in windows_, its label stays taken, and
// show_main_window can bring the main one back.
void ShellCore::close_requested(const std::string& label) {
  auto w = shell_window(label);
  if (!w) return;
  w->hide();
  if (callbacks_.on_window_closed) callbacks_.on_window_closed(label);
}

std::expected<ShellOptions, std::string> shell_options_from_args(int argc, char** argv) {
  ShellOptions out;
  // The full list is kept, program name included, for restart and for handing over to a running
  // instance. Unknown arguments are passed over below without an error.
  for (int i = 0; i < argc; ++i) out.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--no-window") {
      out.browser_mode = true;
      continue;
    }
    std::string_view value;
    if (a == "--ui-port") {
      if (i + 1 >= argc) return std::unexpected("--ui-port needs a port number");
      value = argv[++i];
    } else if (a.starts_with("--ui-port=")) {
      value = a.substr(10);
    } else {
      continue;
    }
    unsigned port = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    // The whole value must be a number: "80a", "-1", "70000" and an empty value are errors. 0 is
    // accepted and means the same as no option, so the remembered port is tried. If the option is
    // repeated, the last one wins.
    if (ec != std::errc() || p != value.data() + value.size() || port > 65535) {
      return std::unexpected("--ui-port needs a port number from 0 to 65535, not \"" + std::string(value) + "\"");
    }
    out.ui_port = static_cast<std::uint16_t>(port);
  }
  return out;
}

bool native_windows_supported() {
#ifdef CORVANE_SHELL_GTK
  return true;
#else
  return false;
#endif
}

void show_main_window(Shell& shell) {
  if (auto w = shell.window("main")) {
    w->unminimize();
    w->show();
    w->set_focus();
    // An empty value withdraws the request for attention, which the user has now answered. The
    // alert and the tray picture below are reset even when there is no main window.
    w->request_user_attention(std::nullopt);
  }
  auto ws = shell.window_shell();
  ws->alert_state().alert_stop_requested.store(true);
  ws->show_tray_image(platform::TrayImage::normal);
}

int run_shell(ShellOptions options, ShellCallbacks callbacks) {
  // A page or a hand-over peer that goes away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (options.data_dir.empty()) {
    log_error("no data folder");
    return 1;
  }
  // It will hold the UI's address with its token: this user's only.
  std::error_code ec = util::make_private_folder(options.data_dir);
  if (ec) {
    log_error("cannot create the data folder " + options.data_dir.string() + ": " + ec.message());
    return 1;
  }
  SecondStart me;
  me.args = options.argv;
  if (me.args.empty()) {
    if (auto exe = current_executable()) me.args.push_back(exe->string());
  }
  // If the working directory no longer exists, the error code form yields an empty path instead of
  // throwing.
  me.cwd = fs::current_path(ec).string();
  HandOverCheck check;
  if (callbacks.check_hand_over) {
    // Borrows callbacks by reference, so the check is valid only until callbacks are moved into
    // the core below.
    check = [&](const SecondStart& s) { return callbacks.check_hand_over(s.args, s.cwd); };
  }
  auto claim = claim_instance(options.data_dir, me, std::chrono::seconds(10), check);
  if (!claim) {
    log_error(claim.error());
    return 1;
  }
  if (!*claim) return 0;  // handed to the running instance

  std::unique_ptr<Desktop> desktop;
  // Falls back to the browser desktop when GTK gives no desktop, not only when --no-window was
  // given. data_dir is read here, before options is moved away.
  if (!options.browser_mode) desktop = make_gtk_desktop(options.data_dir);
  if (!desktop) desktop = make_browser_desktop(start_gtk_dialog_thread());
  // The core must be held by a shared pointer, or every weak_from_this in it would be empty and
  // its callbacks would do nothing.
  auto core = std::make_shared<ShellCore>(std::move(options), std::move(callbacks), std::move(desktop));
  return core->run(std::move(**claim));
}

}  // namespace corvane::shell
