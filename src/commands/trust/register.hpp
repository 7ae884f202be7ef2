#pragma once

// The trusted list, pairing on both sides and trust levels.

#include <memory>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/trust/peer_post.hpp"

namespace corvane {

// `poster` null: the real peer client.
void register_trust_commands(CommandTable& table, std::shared_ptr<const commands::PeerPoster> poster = nullptr);

}  // namespace corvane
