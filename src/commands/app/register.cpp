/*
 * Fills the command table: each name and its argument keys are bound to a small lambda that
 * unpacks the context and calls the function doing the work. Lambdas that need a service capture
 * its shared pointer or function by value, so the table keeps it alive after the caller's deps are
 * gone. start_app and set_nickname are coroutines run on the runtime; the others run on the
 * dispatching thread.
 */
#include "commands/app/register.hpp"

#include <boost/asio/awaitable.hpp>

#include "commands/app/app_commands.hpp"
#include "commands/app/prepare_file_share.hpp"
#include "commands/app/reset.hpp"
#include "commands/app/set_nickname.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

void register_app_commands(CommandTable& table, const AppCommandDeps& deps) {
  std::shared_ptr<platform::DesktopIntegration> desktop =
      deps.desktop ? deps.desktop : std::make_shared<platform::InertDesktopIntegration>();
  // start_app skips each empty hook of this default but still starts discovery.
  auto network = deps.network ? deps.network : std::make_shared<const NetworkServices>();

  // Keys pair with the listed types by position. A call without downloadDir reaches start_app as
  // nullopt, while a missing nickname is refused before the body runs.
  table.add_async<std::string, std::optional<std::string>>(
      "start_app", {"nickname", "downloadDir"},
      [network](CommandContext ctx, std::string nickname, std::optional<std::string> download_dir) {
        return start_app(std::move(ctx), std::move(nickname), std::move(download_dir), network);
      });
  table.add_sync<>("get_config", {}, [](CommandContext& ctx) { return json_result(get_config(*ctx.state)); });
  table.add_async<std::string>("set_nickname", {"nickname"}, [](CommandContext ctx, std::string nickname) {
    return set_nickname(std::move(ctx), std::move(nickname));
  });
  table.add_sync<std::string>("set_download_dir", {"path"},
                              [](CommandContext& ctx, std::string path) { return set_download_dir(*ctx.state, path); });
  table.add_sync<bool>("set_context_menu", {"enabled"}, [desktop](CommandContext& ctx, bool enabled) {
    set_context_menu(*ctx.state, *desktop, enabled);
    return json_null();
  });
  table.add_sync<std::string>("start_native_drag", {"path"}, [desktop](CommandContext&, std::string path) {
    // A value here is the refusal's error text; no value means the drag was accepted.
    if (auto refused = desktop->native_drag_files({path})) return CommandResult(std::unexpected(std::move(*refused)));
    return json_null();
  });
  table.add_sync<std::string>("prepare_file_share", {"path"},
                              [](CommandContext& ctx, std::string path) { return prepare_file_share(ctx, path); });
  table.add_sync<>("get_peers", {}, [](CommandContext& ctx) { return json_result(get_peers(*ctx.state)); });
  table.add_sync<>("get_self", {}, [](CommandContext& ctx) { return json_result(ctx.state->build_self_info()); });
  table.add_sync<>("reset_app", {}, [](CommandContext& ctx) { return reset_app(*ctx.state, *ctx.app); });
  table.add_sync<>("restart_app", {}, [](CommandContext& ctx) {
    restart_app(*ctx.state, *ctx.app);
    return json_null();
  });
  table.add_sync<>("exit_app", {}, [](CommandContext& ctx) {
    exit_app(*ctx.state, *ctx.app);
    return json_null();
  });
  table.add_sync<>("take_pending_share", {}, [take = deps.take_pending_share](CommandContext& ctx) -> CommandResult {
    // Checked first because calling an empty std::function throws.
    return pending_context_share_to_json(take ? take(*ctx.state) : std::nullopt);
  });
}

}  // namespace corvane
