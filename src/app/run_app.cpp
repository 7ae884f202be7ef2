/*
 * Builds the process in order: command-line options, data folder, desktop and command
 * dependencies, the Application, and last the shell, which calls back into the lambdas made here.
 * Those lambdas refer to locals of run_app, so the locals must stay alive until run_shell returns.
 * The setup callback stores the Shell in running, which the other callbacks use to reach it. The
 * exit code is 2 for bad options, 1 when no data folder can be found, and otherwise the shell's
 * own.
 */
#include "app/run_app.hpp"

#include <iostream>
#include <memory>
#include <system_error>

#include "app/application.hpp"
#include "app/setup/app_paths.hpp"
#include "app/setup/share_args.hpp"
#include "app/setup/store_install.hpp"
#include "app/shell_desktop.hpp"
#include "app/tray_devices.hpp"
#include "commands/screenshot/session.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "platform/linux/clipboard/gtk_clipboard.hpp"
#include "platform/linux/screenshot/x11_screen.hpp"
#include "shell/shell.hpp"

namespace corvane {

namespace {

void answer_error(const shell::Responder& respond, std::string_view text) {
  std::string quoted;
  json::append_string(quoted, text);
  respond(false, std::move(quoted));
}

}  // namespace

int run_app(int argc, char** argv) {
  auto options = shell::shell_options_from_args(argc, argv);
  if (!options) {
    std::cerr << options.error() << '\n';
    return 2;
  }
  const EnvLookup env = process_environment();
  auto data_dir = resolve_data_dir(env);
  if (!data_dir) {
    std::cerr << i18n::translate("backend.app.dataDirMissing") << '\n';
    return 1;
  }
  options->data_dir = *data_dir;

  auto desktop = std::make_shared<ShellDesktop>();
  auto clipboard = std::make_shared<ClipboardSlot>();
  SetupOptions setup;
  setup.env = env;
  setup.data_dir = *data_dir;
  setup.args = options->argv;
  std::error_code ec;
  // With the error_code overload a deleted working folder does not throw. cwd is then empty, and a
  // relative share path fails the absolute-path check in share_path.
  setup.cwd = std::filesystem::current_path(ec);
  setup.store_install = installed_from_store();
  setup.desktop = desktop;
  CommandDeps deps;
  deps.desktop = desktop;
  deps.store_install = setup.store_install;
  deps.files.clipboard = clipboard;
  // The session gets a way to make the overlay, not the overlay itself: desktop has no Shell
  // attached until the setup callback runs.
  auto screenshots = std::make_shared<ScreenshotSession>(platform::make_screen_grabber(),
                                                         [desktop] { return desktop->make_screenshot_overlay(); });
  deps.screenshot = {screenshots, desktop->screenshot_hotkey()};
  Application application(std::move(setup), std::move(deps));

  shell::Shell* running = nullptr;
  shell::ShellCallbacks callbacks;
  callbacks.setup = [&](shell::Shell& shell) -> std::expected<void, std::string> {
    running = &shell;
    desktop->attach(shell);
    // The command dependencies already hold this slot, so filling it here reaches them through the
    // shared pointer.
    if (shell.native_windows()) clipboard->use(platform::make_desktop_clipboard());
    auto done = application.setup(shell);
    if (done) wire_tray_devices(shell, application.state(), *desktop);
    return done;
  };
  // Calls come from the runtime; synchronous bodies belong on the main thread.
  callbacks.dispatch = [&](shell::BridgeCall call, shell::Responder respond) {
    shell::Shell& shell = *running;
    // Copied before respond moves into the posted lambda; a refused post still has to be answered,
    // and this copy does it.
    auto answer = respond;
    const bool posted =
        shell.post_to_main([&application, &shell, call = std::move(call), respond = std::move(respond)] {
          application.dispatch(shell, CommandCall{call.cmd, call.args_json, respond});
        });
    if (!posted) answer_error(answer, "the application is shutting down");
  };
  callbacks.on_second_instance = [&](std::vector<std::string> args, std::string cwd) {
    application.second_instance(*running, args, cwd, [&] { shell::show_main_window(*running); });
  };
  // A bad path must not reach the running instance; the start says why.
  callbacks.check_hand_over = [](const std::vector<std::string>& args, const std::string& cwd) {
    return refuse_share_args(args, cwd);
  };
  // The hotkey starts a capture as the composer's button does.
  desktop->on_screenshot_hotkey([&] {
    // Still null when the hotkey fires before the setup callback has run; that press is dropped.
    shell::Shell* shell = running;
    if (!shell) return;
    shell->post_to_main([&application, shell] {
      application.dispatch(*shell, CommandCall{"start_screenshot", std::string("{}"), [](bool, std::string) {}});
    });
  });
  callbacks.on_stopped = [&] {
    desktop->on_screenshot_hotkey(nullptr);
    screenshots->close();
    application.shutdown();
  };
  const int code = shell::run_shell(std::move(*options), std::move(callbacks));
  // on_stopped calls shutdown as well, so it has to tolerate a second call.
  application.shutdown();
  return code;
}

}  // namespace corvane
