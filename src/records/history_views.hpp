#pragma once

// Views of the history and transfer progress for the front end. They are
// built by the core and written once, compact; nothing reads them back.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.hpp"
#include "records/chat_message.hpp"

namespace corvane {

// One batch of files among the messages of a history page.
struct BatchSummary {
  std::string batch_id;
  std::uint64_t total = 0;  // messages of the batch in the whole history
  std::vector<ChatMessage> preview_files;

  bool operator==(const BatchSummary&) const = default;
};

// Result of get_history_page.
struct HistoryPage {
  std::vector<ChatMessage> messages;
  std::vector<BatchSummary> batches;
  bool has_more = false;

  bool operator==(const HistoryPage&) const = default;
};

// Whether a batch file is still on this device.
struct FileMeta {
  std::string path;  // "" when the message has no file path
  bool exists = false;

  bool operator==(const FileMeta&) const = default;
};

// Result of get_batch_files_page: `metas` runs parallel to `files`.
struct FilesPage {
  std::vector<ChatMessage> files;
  std::vector<FileMeta> metas;
  std::uint64_t total = 0;
  bool has_more = false;

  bool operator==(const FilesPage&) const = default;
};

// Payload of "messages-cleared": what is left of the conversation.
struct MessagesCleared {
  std::string peer_id;
  std::vector<ChatMessage> messages;

  bool operator==(const MessagesCleared&) const = default;
};

// Payload of "transfer".
struct TransferProgress {
  std::string id;
  std::string peer_id;
  std::string direction;  // "in" | "out"
  std::string file_name;
  std::uint64_t size = 0;
  std::uint64_t transferred = 0;
  StoredStatus status;

  bool operator==(const TransferProgress&) const = default;
};

std::string write_history_page(const HistoryPage& page);
std::string write_files_page(const FilesPage& page);
std::string write_messages_cleared(const MessagesCleared& payload);
std::string write_transfer_progress(const TransferProgress& payload);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::BatchSummary> {
  using M = corvane::BatchSummary;
  static constexpr std::string_view name = "BatchSummary";
  static constexpr auto fields = std::tuple{
      required("batchId", &M::batch_id),
      required("total", &M::total),
      required("previewFiles", &M::preview_files),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::HistoryPage> {
  using M = corvane::HistoryPage;
  static constexpr std::string_view name = "HistoryPage";
  static constexpr auto fields = std::tuple{
      required("messages", &M::messages),
      required("batches", &M::batches),
      required("hasMore", &M::has_more),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::FileMeta> {
  using M = corvane::FileMeta;
  static constexpr std::string_view name = "FileMeta";
  static constexpr auto fields = std::tuple{
      required("path", &M::path),
      required("exists", &M::exists),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::FilesPage> {
  using M = corvane::FilesPage;
  static constexpr std::string_view name = "FilesPage";
  static constexpr auto fields = std::tuple{
      required("files", &M::files),
      required("metas", &M::metas),
      required("total", &M::total),
      required("hasMore", &M::has_more),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::MessagesCleared> {
  using M = corvane::MessagesCleared;
  static constexpr std::string_view name = "MessagesCleared";
  static constexpr auto fields = std::tuple{
      required("peerId", &M::peer_id),
      required("messages", &M::messages),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TransferProgress> {
  using M = corvane::TransferProgress;
  static constexpr std::string_view name = "TransferProgress";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      required("peerId", &M::peer_id),
      required("direction", &M::direction),
      required("fileName", &M::file_name),
      required("size", &M::size),
      required("transferred", &M::transferred),
      required("status", &M::status),
  };
};
