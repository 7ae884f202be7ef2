/*
 * Builds the messages, file contents and store options that the history tests share. file_msg
 * starts from text_msg, so both leave a message outgoing, with seq 0 and ts 1000 unless a test
 * asks for others, and files are read and written as raw bytes so that their contents can be
 * compared exactly.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/history/history_store.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace corvane::testing {

using test_support::TempDir;
using test_support::wait_for;

// sender_ts, duration_ms and batch_id keep their defaults; seq 0 leaves the numbering to the
// store.
inline ChatMessage text_msg(std::string id, std::string peer, std::int64_t seq = 0, std::int64_t ts = 1000) {
  ChatMessage m;
  m.id = std::move(id);
  m.peer_id = std::move(peer);
  m.peer_name = "name-" + m.peer_id;
  m.direction = "out";
  m.kind = "text";
  m.text = "hello";
  m.status = MessageStatus::Done;
  m.ts = ts;
  m.seq = seq;
  return m;
}

inline ChatMessage file_msg(std::string id, std::string peer, MessageStatus status = MessageStatus::Sending,
                            std::optional<std::string> batch = std::nullopt, std::int64_t seq = 0,
                            std::int64_t ts = 1000) {
  ChatMessage m = text_msg(std::move(id), std::move(peer), seq, ts);
  m.kind = "file";
  m.text.reset();
  m.file_name = "f.bin";
  m.file_size = 10;
  m.status = std::move(status);
  m.batch_id = std::move(batch);
  return m;
}

// A file that can't be opened reads as an empty string, with no error.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream closes on return, so a store loaded next finds the whole text.
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The list as history.json holds it.
inline std::string compact(const std::vector<ChatMessage>& list) {
  std::string out;
  write_chat_message_list(list, out);
  return out;
}

inline std::vector<std::string> ids_of(const std::vector<ChatMessage>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

inline HistoryStoreOptions manual_saves() {
  HistoryStoreOptions o;
  o.start_saving_thread = false;
  return o;
}

}  // namespace corvane::testing
