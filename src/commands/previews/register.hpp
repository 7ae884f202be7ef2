#pragma once

// The preview of video links that the chat and favourites cards show.

#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

void register_preview_commands(CommandTable& table);

}  // namespace corvane
