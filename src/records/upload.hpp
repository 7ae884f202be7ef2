#pragma once

// What a sender declares about one file (`UploadMeta`, a JSON body or the
// Base64 header `x-lan-meta`) and the receiver's durable state of one incoming
// upload (`UploadSession`, one pretty JSON file per upload in "uploads").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.hpp"
#include "records/chat_message.hpp"

namespace corvane {

struct UploadMeta {
  std::string id;  // the sender's message id
  std::string file_name;
  std::uint64_t size = 0;
  std::string from;
  std::string from_name;
  std::string from_ip;
  std::int64_t ts = 0;
  std::optional<std::string> batch_id;

  bool operator==(const UploadMeta&) const = default;
};

struct UploadSession {
  // Path texts (UTF-8). `temp_path` is `final_path` with ".part" appended.
  std::string temp_path;
  std::string final_path;
  std::uint64_t size = 0;
  std::uint64_t received = 0;
  std::uint32_t expected_index = 0;
  ChatMessage message;
  bool auto_complete = false;
  std::int64_t last_chunk_ts = 0;
  bool interrupted = false;

  bool operator==(const UploadSession&) const = default;
};

// Compact JSON, the body that opens a chunked upload.
void write_upload_meta(const UploadMeta& meta, std::string& out);
std::string upload_meta_to_json(const UploadMeta& meta);
json::Result<UploadMeta> read_upload_meta(std::string_view text);

// Value of the `x-lan-meta` header: Base64 of the compact JSON.
std::string upload_meta_to_header(const UploadMeta& meta);
// Any error means the header is to be treated as absent; the error text is
// for diagnostics only.
json::Result<UploadMeta> read_upload_meta_header(std::string_view value);

// Pretty JSON, the content of a session file. Fails, appending nothing, when a
// path is not valid UTF-8.
std::expected<void, json::Error> write_upload_session(const UploadSession& session, std::string& out);
json::Result<std::string> upload_session_to_pretty_json(const UploadSession& session);
json::Result<UploadSession> read_upload_session(std::string_view text);

// Name of the session file of an upload inside "uploads": the id with every
// character other than an ASCII letter, digit or "-" turned into one "_",
// then ".json".
std::string upload_session_file_name(std::string_view upload_id);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::UploadMeta> {
  using M = corvane::UploadMeta;
  static constexpr std::string_view name = "UploadMeta";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),     required("fileName", &M::file_name),          required("size", &M::size),
      required("from", &M::from), required("fromName", &M::from_name),          required("fromIp", &M::from_ip),
      required("ts", &M::ts),     optional("batchId", &M::batch_id).trailing(),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::UploadSession> {
  using M = corvane::UploadSession;
  static constexpr std::string_view name = "UploadSession";
  static constexpr auto fields = std::tuple{
      required("tempPath", &M::temp_path),
      required("finalPath", &M::final_path),
      required("size", &M::size),
      required("received", &M::received),
      required("expectedIndex", &M::expected_index),
      required("message", &M::message),
      required("autoComplete", &M::auto_complete),
      defaulted("lastChunkTs", &M::last_chunk_ts),
      defaulted("interrupted", &M::interrupted),
  };
};
