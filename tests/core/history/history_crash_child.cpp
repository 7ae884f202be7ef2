// Keeps changing and saving a history until it is killed; reports each
// finished step on standard output as "<step>\n" once its changes are on
// disk.
//
//   history_crash_child <history.json> <save interval ms>
//
// Step i adds message m<i> and marks m<i-1> done; it continues from the
// messages the file already holds.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/history/history_store.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  corvane::HistoryStoreOptions options;
  options.save_interval = std::chrono::milliseconds(std::atoi(argv[2]));
  auto store = corvane::load_history_store(argv[1], options);
  const std::size_t start = store->history_snapshot().size();
  // A kill between the two changes of a step leaves the one before last open.
  if (start >= 2) store->set_message_status("m" + std::to_string(start - 2), corvane::MessageStatus::Done);
  for (std::size_t i = start;; ++i) {
    corvane::ChatMessage m;
    m.id = "m" + std::to_string(i);
    m.peer_id = "p" + std::to_string(i % 7);
    m.peer_name = "设备";
    m.direction = "out";
    m.kind = "text";
    m.text = std::string(100 + i % 300, 'x');
    m.status = corvane::MessageStatus::Pending;
    m.ts = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    store->upsert_history_message(m);
    if (i > 0) store->set_message_status("m" + std::to_string(i - 1), corvane::MessageStatus::Done);
    if (!store->wait_changes_durable()) return 4;
    std::string line = std::to_string(i) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
