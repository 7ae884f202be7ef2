/*
 * Wraps named events in "lan-event" envelopes, through one listener per kind that emits again on
 * the same hub. No kind is itself called "lan-event", so forwarding does not loop.
 */
#include "core/events/forwarding.hpp"

#include <nlohmann/json.hpp>

#include "common/json/codec.hpp"

namespace corvane {

std::string lan_event_envelope(std::string_view kind, std::string_view payload_json) {
  // Bad text comes back as a discarded value instead of an exception thrown into the emitter.
  auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  std::string out;
  out.reserve(payload_json.size() + kind.size() + 24);
  out += "{\"event\":";
  json::append_string(out, kind);
  out += ",\"payload\":";
  if (payload.is_discarded()) {
    out += "null";
  } else {
    json::write_value(out, payload);
  }
  out += '}';
  return out;
}

void emit_lan_event(EventHub& hub, std::string_view kind, std::string_view payload_json) {
  hub.emit("lan-event", lan_event_envelope(kind, payload_json));
}

void register_event_kind_listeners(EventHub& hub) {
  for (std::string_view kind : kLanEventKinds) {
    // The listener owns a copy of the name but only refers to the hub that holds it.
    hub.listen(std::string(kind),
               [&hub, name = std::string(kind)](std::string_view payload) { emit_lan_event(hub, name, payload); });
  }
}

}  // namespace corvane
