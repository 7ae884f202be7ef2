#pragma once

// The application, configuration and device commands, and the file
// manager's share hand-over.

#include <functional>
#include <memory>
#include <optional>

#include "commands/app/start_app.hpp"
#include "commands/dispatch/dispatcher.hpp"
#include "platform/desktop.hpp"
#include "records/desktop.hpp"

namespace corvane {

struct AppCommandDeps {
  // Null: the inert stand-in.
  std::shared_ptr<platform::DesktopIntegration> desktop;
  // What start_app starts once its port is bound; null: nothing yet.
  std::shared_ptr<const NetworkServices> network;
  // Takes the pending share out for take_pending_share; empty: never one.
  std::function<std::optional<PendingContextShare>(AppState&)> take_pending_share;
};

void register_app_commands(CommandTable& table, const AppCommandDeps& deps);

}  // namespace corvane
