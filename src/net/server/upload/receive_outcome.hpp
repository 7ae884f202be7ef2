#pragma once

// What a receive leaves in the history and tells the front end, in one
// place for the single-request and the chunked receive: its start, the
// finished file, the pause that keeps the bytes for a resume and the
// failure.

#include <cstdint>
#include <filesystem>
#include <string>

#include "net/server/server_context.hpp"
#include "records/chat_message.hpp"
#include "records/upload.hpp"

namespace corvane::server {

// A new incoming file: its message stored and told as receiving, its
// activity started, and the user's attention asked for the first file of a
// batch. The stored message.
ChatMessage record_receive_started(const ServerContext& ctx, const UploadMeta& meta, const std::string& id,
                                   std::string file_name, std::int64_t now);

// The file is at `target`: the receive's activity ends, the message is
// stored and told as done with its path and size, and the notice names the
// file. The stored message.
ChatMessage record_receive_done(const ServerContext& ctx, ChatMessage message, const std::filesystem::path& target,
                                std::uint64_t size, std::uint64_t received);

// The message of a receive broken off whose bytes stay for a resume.
void mark_receive_paused(ChatMessage& message);
// A paused receive told: the stored message, its progress and the notice.
void announce_receive_paused(const ServerContext& ctx, const ChatMessage& stored, std::uint64_t size,
                             std::uint64_t received);
// A failed receive told: the stored message and its progress.
void announce_receive_failed(const ServerContext& ctx, const ChatMessage& stored, std::uint64_t size,
                             std::uint64_t transferred);

}  // namespace corvane::server
