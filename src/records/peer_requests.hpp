#pragma once

// Bodies of the requests through which peers and local scripts act on
// messages: a delivered text, a recall/cancel/retry, a pause, the scripting
// sends and the upload name check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.hpp"

namespace corvane {

// POST /api/message. Every field has a default so that older and outside
// senders with fewer keys (or their older key names) are still understood.
struct IncomingText {
  std::string id;
  std::string from;
  std::string from_name;
  std::string from_ip;
  std::string text;
  std::int64_t ts = 0;
  bool rich = false;

  bool operator==(const IncomingText&) const = default;
};

// POST /api/message/remove, /api/upload/cancel, /api/upload/retry.
struct MessageAction {
  std::string id;
  std::string from;
  std::string from_name;
  std::string from_ip;
  std::int64_t ts = 0;

  bool operator==(const MessageAction&) const = default;
};

// POST /api/upload/pause: `paused` false resumes.
struct TransferPause {
  std::string id;
  bool paused = false;
  std::string from;

  bool operator==(const TransferPause&) const = default;
};

// POST /api/send/text and /api/send/file. The routes, not the reader, insist
// on `text` or `path`.
struct SendRequest {
  std::string to;
  std::optional<std::string> text;
  std::optional<std::string> path;

  bool operator==(const SendRequest&) const = default;
};

// POST /api/upload/check.
struct UploadCheckRequest {
  std::string file_name;

  bool operator==(const UploadCheckRequest&) const = default;
};

std::string write_incoming_text(const IncomingText& body);
std::string write_message_action(const MessageAction& body);
std::string write_transfer_pause(const TransferPause& body);

json::Result<IncomingText> read_incoming_text(std::string_view body);
json::Result<MessageAction> read_message_action(std::string_view body);
json::Result<TransferPause> read_transfer_pause(std::string_view body);
json::Result<SendRequest> read_send_request(std::string_view body);
json::Result<UploadCheckRequest> read_upload_check_request(std::string_view body);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::IncomingText> {
  using M = corvane::IncomingText;
  static constexpr std::string_view name = "IncomingText";
  static constexpr auto fields = std::tuple{
      defaulted("id", &M::id).also("messageId"),
      defaulted("from", &M::from).also("senderCode"),
      defaulted("fromName", &M::from_name).also("senderName"),
      defaulted("fromIp", &M::from_ip),
      defaulted("text", &M::text).also("content"),
      defaulted("ts", &M::ts).also("timestamp"),
      defaulted("rich", &M::rich),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::MessageAction> {
  using M = corvane::MessageAction;
  static constexpr std::string_view name = "MessageAction";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),          required("from", &M::from), required("fromName", &M::from_name),
      required("fromIp", &M::from_ip), required("ts", &M::ts),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TransferPause> {
  using M = corvane::TransferPause;
  static constexpr std::string_view name = "TransferPause";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      required("paused", &M::paused),
      defaulted("from", &M::from),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::SendRequest> {
  using M = corvane::SendRequest;
  static constexpr std::string_view name = "SendRequest";
  static constexpr auto fields = std::tuple{
      required("to", &M::to),
      optional("text", &M::text),
      optional("path", &M::path),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::UploadCheckRequest> {
  using M = corvane::UploadCheckRequest;
  static constexpr std::string_view name = "UploadCheckRequest";
  static constexpr auto fields = std::tuple{
      required("fileName", &M::file_name),
  };
};
