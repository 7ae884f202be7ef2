#pragma once

// Delivery of outgoing texts to a peer's HTTP service, and of everything
// that waited as "pending" while the peer was away.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "core/state/app_state.hpp"
#include "net/sender/outgoing.hpp"
#include "records/chat_message.hpp"
#include "records/discovery.hpp"
#include "records/peer_requests.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::sender {

// The body of POST /api/message for one text record.
IncomingText incoming_text_body(const AppState& state, const ChatMessage& record, const std::string& text);

// Sends one text record to the peer entry's address (POST /api/message) and
// stores the outcome once it is known, emitting "chat-message": "done" on a
// 2xx answer; "failed" on another answer; with no answer "pending" (with the
// error in errorMessage) when `keep_pending` is set, else "failed". Returns
// the stored "done" record or the translated error text.
boost::asio::awaitable<std::expected<ChatMessage, std::string>> send_text_message(AppHandle& app,
                                                                                  std::shared_ptr<AppState> state,
                                                                                  ChatMessage record, std::string text,
                                                                                  PeerInfo peer, bool keep_pending);

// The delivery task of a peer that was heard again: its pending texts one
// after the other in history order (the first that fails stops the rest,
// which stay pending), then, with a known port, its pending files handed to
// the uploader. One delivery per peer at a time. Without a spawner the
// pending files are left for a later delivery.
boost::asio::awaitable<void> flush_pending_messages(AppHandle& app, std::shared_ptr<AppState> state, PeerInfo peer,
                                                    UploadSpawner spawn = {});

// Starts flush_pending_messages as a task on the runtime and returns at once
// (discovery's hook when it hears a peer).
void flush_pending_for_peer(const std::shared_ptr<AppState>& state, AppHandle& app, const PeerInfo& peer,
                            UploadSpawner spawn = {});

}  // namespace corvane::sender
