#pragma once

// The trust commands of the front end. Pairing: the asking device starts
// (and may cancel) a pairing and shows its four-digit code; the asked device
// answers with the code its user typed. Levels: the user sets normal trust
// or removes trust, which tells the device now or once it is heard again.
// get_trusted_peers belongs to the command table itself.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/trust/peer_post.hpp"
#include "records/trust.hpp"

namespace corvane::commands {

// Four decimal digits from a version-4 UUID text: its 128 bits read
// big-endian, modulo 10000, with leading zeros.
std::string pairing_code_from_uuid(std::string_view uuid);

// On the asking device: fills the one outgoing slot and posts the request;
// gives PairingRequestInfo. `poster` null: the state's peer client.
boost::asio::awaitable<CommandResult> start_trust_pairing(CommandContext ctx, std::string peer_id,
                                                          std::shared_ptr<const PeerPoster> poster = nullptr);
// On the asking device: empties the slot when it holds this request and
// tells the peer (its answer is not looked at). Always null.
boost::asio::awaitable<CommandResult> cancel_trust_pairing(CommandContext ctx, std::string request_id,
                                                           std::shared_ptr<const PeerPoster> poster = nullptr);
// On the asked device: accepts (the typed code must match) or declines;
// gives the sorted trusted list. An accept counts only once the asking
// device said {"ok":true}; until then the request stays for another try.
boost::asio::awaitable<CommandResult> respond_trust_request(CommandContext ctx, std::string request_id,
                                                            std::string code, bool accept,
                                                            std::shared_ptr<const PeerPoster> poster = nullptr);
// Trusted trusts the device normally; None removes trust, ends the
// remote access with it and tells it (now or when next heard). Gives the
// sorted trusted list.
boost::asio::awaitable<CommandResult> set_trust_level(CommandContext ctx, std::string peer_id, std::string nickname,
                                                      TrustLevel level,
                                                      std::shared_ptr<const PeerPoster> poster = nullptr);

// start_trust_pairing {peerId}, cancel_trust_pairing {requestId},
// respond_trust_request {requestId, code, accept}, set_trust_level {peerId,
// nickname, level}, all asynchronous.
void register_trust_pairing_commands(CommandTable& table, std::shared_ptr<const PeerPoster> poster = nullptr);

}  // namespace corvane::commands
