#pragma once

// The commands of the stores beside the history: notes and the translation
// editor.

#include <functional>
#include <memory>
#include <string>

#include "commands/dispatch/dispatcher.hpp"
#include "platform/desktop.hpp"

namespace corvane {

void register_note_commands(CommandTable& table);

struct I18nCommandDeps {
  // Null: the inert stand-in.
  std::shared_ptr<platform::DesktopIntegration> desktop;
  // Shows a file in the file manager (i18n_open_dir).
  std::function<void(const std::string& path)> reveal;
};

void register_i18n_commands(CommandTable& table, I18nCommandDeps deps);

}  // namespace corvane
