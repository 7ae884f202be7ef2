/*
 * Converts the access request bodies and event payloads to JSON text, and reads the five request
 * bodies back. Each function only fixes the record type and hands over to the generic json code;
 * the keys and the handling of missing members come from the RecordTraits tables that sit beside
 * the structs. A field added to a struct and its table therefore needs no change here.
 */
#include "records/access.hpp"

namespace corvane {

std::string access_request_payload_to_json(const AccessRequestPayload& p) { return json::to_json(p); }
std::string access_respond_payload_to_json(const AccessRespondPayload& p) { return json::to_json(p); }
std::string access_revoke_payload_to_json(const AccessRevokePayload& p) { return json::to_json(p); }
std::string access_ended_payload_to_json(const AccessEndedPayload& p) { return json::to_json(p); }
std::string access_download_cancel_payload_to_json(const AccessDownloadCancelPayload& p) { return json::to_json(p); }
std::string access_request_event_to_json(const AccessRequestEvent& e) { return json::to_json(e); }
std::string access_state_event_to_json(const AccessStateEvent& e) { return json::to_json(e); }
std::string access_shared_event_to_json(const AccessSharedEvent& e) { return json::to_json(e); }
std::string remote_download_progress_to_json(const RemoteDownloadProgress& e) { return json::to_json(e); }
std::string shared_download_progress_to_json(const SharedDownloadProgress& e) { return json::to_json(e); }
std::string shared_activity_to_json(const SharedActivity& e) { return json::to_json(e); }

// The result's members are owning strings, so body need not outlive a successful read.
json::Result<AccessRequestPayload> read_access_request_payload(std::string_view body) {
  return json::read<AccessRequestPayload>(body);
}
json::Result<AccessRespondPayload> read_access_respond_payload(std::string_view body) {
  return json::read<AccessRespondPayload>(body);
}
json::Result<AccessRevokePayload> read_access_revoke_payload(std::string_view body) {
  return json::read<AccessRevokePayload>(body);
}
// The tables for ended and revoke both list a required from and a defaulted token, so the text
// alone cannot tell the two apart; the caller has to choose the reader by route.
json::Result<AccessEndedPayload> read_access_ended_payload(std::string_view body) {
  return json::read<AccessEndedPayload>(body);
}
json::Result<AccessDownloadCancelPayload> read_access_download_cancel_payload(std::string_view body) {
  return json::read<AccessDownloadCancelPayload>(body);
}

}  // namespace corvane
