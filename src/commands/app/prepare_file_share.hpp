#pragma once

#include <string>
#include <string_view>

#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

// The prepare_file_share command: copies the file into the share folder of
// the data folder under a new name (a UUID, "-" and the cleaned file name)
// and answers the address at which the peer HTTP service serves the copy.
// Every call makes a new copy. Refusals are translated
// (backend.commands.fileGone, createShareDirFailed {err},
// prepareShareFailed {err}); a failed copy leaves nothing behind.
CommandResult prepare_file_share(CommandContext& ctx, const std::string& path);

}  // namespace corvane
