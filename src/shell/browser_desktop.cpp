// Browser mode: a plain event loop on the main thread, windows as state, no
// tray host, and native dialogs only on a display (else a dialog reports
// itself dismissed).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <thread>

#include "shell/desktop.hpp"
#include "shell/state_window.hpp"

namespace corvane::shell {

namespace asio = boost::asio;

namespace {

// Functions posted from other threads run on the thread that calls run(). `mutex_` guards `done_`
// alone; the io_context does its own locking.
class PlainLoop final : public MainLoop {
 public:
  PlainLoop() : guard_(io_.get_executor()) {}

  bool post(std::function<void()> fn) override {
    // The test and the enqueueing share one lock, so no function is accepted after `done_` is set.
    std::lock_guard lock(mutex_);
    if (done_) return false;
    asio::post(io_, std::move(fn));
    return true;
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void run() override {
    main_ = std::this_thread::get_id();
    io_.run();
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  void quit() override {
    // Quitting is itself queued, so it also works before run() and takes its place behind work
    // already waiting.
    asio::post(io_, [this] {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      // The guard is not released, so stop() is what makes run() return.
      io_.stop();
    });
  }

 private:
  asio::io_context io_;
  // Keeps run() waiting while the queue is empty. Declared after `io_` because it is built from
  // its executor.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  // Until run() records its caller, the constructing thread counts as the main one.
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  bool done_ = false;
};

// Keeps what the application asked of the tray, for tests to read.
class StateTray final : public Tray {
 public:
  void create(TrayTexts texts, TrayActions actions) override {
    std::lock_guard lock(mutex_);
    state_.created = true;
    state_.texts = std::move(texts);
    actions_ = std::move(actions);
    rebuild();
  }
  void set_texts(TrayTexts texts) override {
    std::lock_guard lock(mutex_);
    // Texts set before create() are dropped, since create() brings its own.
    if (!state_.created) return;
    state_.texts = std::move(texts);
    rebuild();
  }
  void set_devices(std::vector<TrayDevice> devices) override {
    std::lock_guard lock(mutex_);
    state_.devices = std::move(devices);
    // Devices set before create() are kept and enter the menu when create() builds it.
    if (state_.created) rebuild();
  }
  void show_image(platform::TrayImage image) override {
    std::lock_guard lock(mutex_);
    state_.image = image;
    // Counts calls, so showing the same image again counts too.
    ++state_.image_changes;
  }
  TrayState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  bool activate(std::string_view name) override {
    std::function<void()> fn;
    {
      // The action is copied under the lock and called after its release: it may call back into
      // the tray, and this mutex is not recursive. An item without an action still returns true.
      std::lock_guard lock(mutex_);
      if (!find_tray_item(state_.items, name)) return false;
      fn = tray_action_for(actions_, name);
    }
    if (fn) fn();
    return true;
  }

 private:
  // The caller must hold `mutex_`.
  void rebuild() {
    state_.items = tray_menu(state_.texts, state_.devices);
    ++state_.menu_builds;
  }

  mutable std::mutex mutex_;
  TrayState state_;
  TrayActions actions_;
};

class BrowserDesktop final : public Desktop {
 public:
  explicit BrowserDesktop(DialogRunner dialogs) : dialogs_(std::move(dialogs)) {}

  MainLoop& loop() override { return loop_; }
  Tray& tray() override { return tray_; }
  bool native() const override { return false; }
  bool has_dialogs() const override { return static_cast<bool>(dialogs_); }
  std::expected<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowConfig& config, WindowHooks hooks,
                                                                         const std::string&) override {
    // No page is loaded, so the URL is unused and creation reports no error.
    return std::make_shared<StateWindow>(config, std::move(hooks));
  }
  void run_dialog(const DialogRequest& request, const std::shared_ptr<ShellWindow>&,
                  std::function<void(nlohmann::json)> done) override {
    // Without a runner `done` is called before run_dialog returns; callers must be ready for that.
    if (!dialogs_) return done(dismissed_answer(request));
    // The answer comes on the dialog's thread; the caller expects the main one.
    dialogs_(request, [this, done = std::move(done)](nlohmann::json answer) mutable {
      // The callback holds a plain pointer to this desktop, which must therefore outlive an open
      // dialog.
      loop_.post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    });
  }
  void close_all() override {}

 private:
  PlainLoop loop_;
  StateTray tray_;
  DialogRunner dialogs_;
};

}  // namespace

std::unique_ptr<Desktop> make_browser_desktop(DialogRunner dialogs) {
  return std::make_unique<BrowserDesktop>(std::move(dialogs));
}

}  // namespace corvane::shell

#ifndef CORVANE_SHELL_GTK
namespace corvane::shell {

// Builds without GTK get null here and an empty runner below, which make_browser_desktop takes as
// having no dialogs.
std::unique_ptr<Desktop> make_gtk_desktop(const std::filesystem::path&) { return nullptr; }
DialogRunner start_gtk_dialog_thread() { return {}; }

}  // namespace corvane::shell
#endif
