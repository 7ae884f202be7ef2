#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"
#include "records/message_status.hpp"

namespace corvane {

// One text or file message of a conversation, in either direction. The texts
// `direction` and `kind`, and a `status` this build does not know, are kept as
// given, so values this build does not produce survive a read and a write.
struct ChatMessage {
  std::string id;
  std::string peer_id;
  std::string peer_name;
  std::string direction;  // "in" | "out"
  std::string kind;       // "text" | "file"
  std::optional<std::string> text;
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> file_path;
  StoredStatus status;
  std::int64_t ts = 0;
  std::int64_t seq = 0;
  std::int64_t sender_ts = 0;
  std::optional<std::string> error_message;
  bool favorited = false;
  bool rich = false;
  std::uint64_t transferred = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> batch_id;

  bool operator==(const ChatMessage&) const = default;
};

void write_chat_message(const ChatMessage& m, std::string& out);
std::string chat_message_to_json(const ChatMessage& m);
void write_chat_message_pretty(const ChatMessage& m, json::PrettyWriter& w);
nlohmann::json chat_message_to_value(const ChatMessage& m);
json::Result<ChatMessage> read_chat_message(std::string_view text);
json::Result<std::vector<ChatMessage>> read_chat_message_list(std::string_view text);
// Compact array of messages, as the history file and list results use.
void write_chat_message_list(const std::vector<ChatMessage>& list, std::string& out);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::ChatMessage> {
  using M = corvane::ChatMessage;
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),
      required("direction", &M::direction),
      required("kind", &M::kind),
      optional("text", &M::text),
      optional("fileName", &M::file_name),
      optional("fileSize", &M::file_size),
      optional("filePath", &M::file_path),
      required("status", &M::status),
      required("ts", &M::ts),
      defaulted("seq", &M::seq),
      defaulted("senderTs", &M::sender_ts),
      optional("errorMessage", &M::error_message).trailing(),
      defaulted("favorited", &M::favorited).also("starred"),
      defaulted("rich", &M::rich),
      defaulted("transferred", &M::transferred),
      defaulted("durationMs", &M::duration_ms),
      optional("batchId", &M::batch_id).trailing(),
  };
};
