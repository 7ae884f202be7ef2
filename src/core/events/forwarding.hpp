#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/events/event_hub.hpp"

namespace corvane {

// The kinds the front end hears inside "lan-event", in registration order.
inline constexpr std::array<std::string_view, 26> kLanEventKinds = {
    "peers-updated",      "chat-message",     "chat-messages",   "message-removed", "messages-removed",
    "batch-removed",      "messages-cleared", "transfer",        "notice",          "trust-request",
    "trust-result",       "trust-cancel",     "trust-revoked",   "access-request",  "access-state",
    "access-shared",      "remote-download",  "shared-download", "shared-activity", "external-drag",
    "external-drag-over", "external-drop",    "native-drag-end", "native-drag-log", "context-share-pick",
    "context-share-sent",
};

// {"event":kind,"payload":value} with every object of the payload in key
// order; a payload that is not JSON becomes null.
std::string lan_event_envelope(std::string_view kind, std::string_view payload_json);

void emit_lan_event(EventHub& hub, std::string_view kind, std::string_view payload_json);

// Called once at set-up: registering twice would forward every event twice.
void register_event_kind_listeners(EventHub& hub);

}  // namespace corvane
