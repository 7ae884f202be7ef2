/*
 * Each function hands a message, or a list of them, to the generic JSON layer, which takes the
 * keys from the RecordTraits specialization in the header, so a change to the stored form belongs
 * there and reaches writers and readers alike.
 */
#include "records/chat_message.hpp"

namespace corvane {

void write_chat_message(const ChatMessage& m, std::string& out) { json::write(out, m); }

std::string chat_message_to_json(const ChatMessage& m) { return json::to_json(m, 128); }

void write_chat_message_pretty(const ChatMessage& m, json::PrettyWriter& w) { json::write_pretty(w, m); }

nlohmann::json chat_message_to_value(const ChatMessage& m) { return json::to_value(m); }

json::Result<ChatMessage> read_chat_message(std::string_view text) { return json::read<ChatMessage>(text); }

json::Result<std::vector<ChatMessage>> read_chat_message_list(std::string_view text) {
  return json::read<std::vector<ChatMessage>>(text);
}

void write_chat_message_list(const std::vector<ChatMessage>& list, std::string& out) { json::write(out, list); }

}  // namespace corvane
