/*
 * Converts the bodies of peer and script requests between structs and JSON; the field tables
 * declared with the structs decide which keys must be present and which other names are accepted.
 * Send and upload-check bodies are only read.
 */
#include "records/peer_requests.hpp"

namespace corvane {

std::string write_incoming_text(const IncomingText& body) { return json::to_json(body, 128); }
std::string write_message_action(const MessageAction& body) { return json::to_json(body, 128); }
std::string write_transfer_pause(const TransferPause& body) { return json::to_json(body, 128); }

json::Result<IncomingText> read_incoming_text(std::string_view body) { return json::read<IncomingText>(body); }
json::Result<MessageAction> read_message_action(std::string_view body) { return json::read<MessageAction>(body); }
json::Result<TransferPause> read_transfer_pause(std::string_view body) { return json::read<TransferPause>(body); }
// `to` alone is enough to succeed; text and path may both come back empty.
json::Result<SendRequest> read_send_request(std::string_view body) { return json::read<SendRequest>(body); }
json::Result<UploadCheckRequest> read_upload_check_request(std::string_view body) {
  return json::read<UploadCheckRequest>(body);
}

}  // namespace corvane
