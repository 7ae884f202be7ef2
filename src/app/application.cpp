/*
 * Holds the application state behind a mutex and routes the shell's calls to it. setup() builds
 * the state and publishes it; dispatch() and second_instance() take their own shared_ptr to it, so
 * a concurrent shutdown() cannot free it under them. Before set-up and after shutdown the pointer
 * is null, and commands are answered with an error instead.
 */
#include "app/application.hpp"

#include "app/setup/share_args.hpp"
#include "common/json/writer.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace {

void answer_error(const CommandCall& call, std::string_view text) {
  std::string quoted;
  json::append_string(quoted, text);
  call.respond(false, std::move(quoted));
}

}  // namespace

void show_main_window(AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  main->unminimize();
  main->show();
  main->set_focus();
}

Application::Application(SetupOptions setup, CommandDeps commands)
    : setup_options_(std::move(setup)), table_(build_command_table(commands)) {
  if (!setup_options_.desktop) setup_options_.desktop = commands.desktop;
}

std::expected<void, std::string> Application::setup(AppHandle& app) {
  auto state = setup_app(app, setup_options_);
  if (!state) return std::unexpected(state.error());
  // Locked only once setup_app has returned, so state() is not blocked during set-up and yields
  // null until then.
  std::lock_guard lock(mutex_);
  state_ = std::move(*state);
  return {};
}

std::shared_ptr<AppState> Application::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Application::dispatch(AppHandle& app, CommandCall call) const {
  auto state = this->state();
  if (!state) {
    // The shell delivers no call before set-up has returned.
    answer_error(call, "the application is not set up yet");
    return;
  }
  // The call is moved into the table, so name and responder are copied first for the answer when
  // dispatch returns false.
  CommandCall unknown{call.name, std::nullopt, call.respond};
  if (!table_.dispatch(std::move(call), CommandContext{std::move(state), &app}, app.runtime()))
    answer_error(unknown, command_not_found(unknown.name));
}

void Application::second_instance(AppHandle& app, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, const std::function<void()>& show_main) const {
  if (auto state = this->state()) {
    if (auto share = parse_share_args(args, cwd)) emit_context_share_pick(*state, app.events(), std::move(*share));
  }
  if (show_main) {
    show_main();
  } else {
    show_main_window(app);
  }
}

void Application::shutdown() {
  std::shared_ptr<AppState> state;
  {
    std::lock_guard lock(mutex_);
    // Only the move happens under the lock; the flush runs after it, so state() callers do not
    // wait for it.
    state = std::move(state_);
  }
  if (state) state->history->flush();
}

}  // namespace corvane
