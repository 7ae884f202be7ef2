#pragma once

// A peer names the id of the record its request creates. An id this device
// already holds belongs to that record: only the same message from the same
// peer (a resend) may use it again, so no peer can rewrite another's
// messages or this device's own.

#include "core/history/history_store.hpp"
#include "net/server/http_types.hpp"
#include "records/chat_message.hpp"

namespace corvane::server {

enum class IncomingId {
  Free,    // no record has it
  Resend,  // the same message from the same peer: answered as before
  Taken,   // another record's id: refused
};

// `stored` is the record holding the id, `incoming` the one a request would
// make of it.
bool same_incoming_message(const ChatMessage& stored, const ChatMessage& incoming);

IncomingId incoming_id_use(const HistoryStore& history, const ChatMessage& incoming);

// The refusal of a taken id.
PeerResponse id_taken_response();

}  // namespace corvane::server
