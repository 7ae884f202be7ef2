#pragma once

// The shell shared by both front doors: the runtime, the UI server, the
// window registry, the routing of call frames and the second-start queue.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/events/event_hub.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace corvane::shell {

class ShellCore final : public Shell, public std::enable_shared_from_this<ShellCore> {
 public:
  ShellCore(ShellOptions options, ShellCallbacks callbacks, std::unique_ptr<Desktop> desktop);
  ~ShellCore() override;

  // On the main thread, with the claim of the data folder; returns the exit code.
  int run(InstanceClaim claim);

  // AppHandle
  EventHub& events() override { return events_; }
  std::shared_ptr<Window> window(std::string_view label) override { return shell_window(label); }
  boost::asio::any_io_executor runtime() override { return io_.get_executor(); }
  bool post_to_main(std::function<void()> fn) override;
  void exit(int code) override;
  void restart() override;

  // Shell
  std::shared_ptr<platform::WindowShell> window_shell() override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowConfig config) override;
  void create_tray(TrayTexts texts, TraySend send) override;
  void set_tray_texts(TrayTexts texts) override;
  void set_tray_devices(std::vector<TrayDevice> devices) override;
  void ready() override;
  std::string ui_url() const override;
  bool native_windows() const override { return desktop_->native(); }
  const std::filesystem::path& data_dir() const override { return options_.data_dir; }

  // For the shell commands.
  std::shared_ptr<ShellWindow> shell_window(std::string_view label);
  std::vector<std::string> window_labels();
  Desktop& desktop() { return *desktop_; }
  DialogQueue* dialog_queue() { return dialog_queue_ ? &*dialog_queue_ : nullptr; }
  // On the main thread: the answer from the queue when there is one, else
  // from the desktop's dialog over `parent`; `done` gets the answer or why
  // the queue's line is not one.
  void run_dialog(const DialogRequest& request, const std::string& parent,
                  std::function<void(std::expected<nlohmann::json, std::string>)> done);
  bool test_hooks() const { return test_hooks_; }
  // Delivers an event a page emitted to the pages (never to core listeners).
  void emit_to_pages(std::string_view label, std::string_view event, std::string_view payload_json);
  std::int64_t next_listener_id() { return ++app_listener_ids_; }

 private:
  std::expected<std::shared_ptr<ShellWindow>, std::string> make_window(const WindowConfig& config);
  void start_runtime();
  void stop_runtime();
  std::expected<void, std::string> start_ui_server();
  void on_call(BridgeCall call, Responder respond);
  void route(BridgeCall call, Responder respond);
  void on_connection(const std::string& label, bool open);
  void close_requested(const std::string& label);
  void second_start(SecondStart start);
  void send_from_tray(const std::string& device_id, const std::string& title, const TraySend& send);
  void shutdown();

  ShellOptions options_;
  ShellCallbacks callbacks_;
  std::unique_ptr<Desktop> desktop_;
  EventHub events_;
  const bool test_hooks_;
  std::optional<DialogQueue> dialog_queue_;

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::shared_ptr<UiServer> server_;
  std::shared_ptr<SecondStartListener> listener_;
  std::shared_ptr<platform::WindowShell> window_shell_;

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;
  // Calls that came before setup returned, answered after it.
  bool calls_open_ = false;
  std::vector<std::pair<BridgeCall, Responder>> early_calls_;
  // Second starts that came before ready().
  bool ready_ = false;
  std::deque<SecondStart> early_starts_;

  std::atomic<int> exit_code_{0};
  std::atomic<std::int64_t> app_listener_ids_{0};
};

}  // namespace corvane::shell
