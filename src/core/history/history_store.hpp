#pragma once

// The chat history: every message of every conversation, kept in memory in
// (seq, ts) order and written to history.json by a saving thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "records/chat_message.hpp"
#include "records/history_views.hpp"

namespace corvane {

class HistoryJournal;

// How long the saving thread sleeps between two looks at the dirty flag.
inline constexpr std::chrono::nanoseconds kHistorySaveInterval = std::chrono::milliseconds(400);

struct HistoryStoreOptions {
  std::chrono::nanoseconds save_interval = kHistorySaveInterval;
  // Monotonic clock of the transfer clocks; steady_clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Tests that drive saves by hand turn the saving thread off.
  bool start_saving_thread = true;
  // The loader keeps changes in history.journal, folded into history.json
  // only when the journal has grown or on flush(); false keeps the old
  // periodic full save.
  bool journal_changes = true;
  // The journal the store appends its changes to; set by the loader.
  std::shared_ptr<HistoryJournal> journal;
};

// Running and accumulated time of one file transfer.
struct TransferClock {
  std::optional<std::chrono::steady_clock::time_point> running_since;
  std::chrono::nanoseconds accumulated{0};
};

class HistoryStore {
 public:
  // `messages` is taken as the list, in the order given (the loader hands it
  // over sorted and normalised). Starts clean, with no transfer clocks.
  HistoryStore(std::filesystem::path file_path, std::vector<ChatMessage> messages, HistoryStoreOptions options = {});
  // Stops and joins the saving thread; does not save.
  ~HistoryStore();

  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  ChatMessage upsert_history_message(const ChatMessage& message);
  std::vector<ChatMessage> upsert_history_messages(const std::vector<ChatMessage>& messages);
  std::optional<ChatMessage> set_message_status(std::string_view id, MessageStatus status);
  std::optional<ChatMessage> set_message_status_and_progress(std::string_view id, MessageStatus status,
                                                             std::uint64_t transferred);
  bool set_history_message_favorite(std::string_view id, bool favorited);
  void remove_history_message(std::string_view id);
  void remove_history_messages(const std::vector<std::string>& ids);
  void clear_peer_history(std::string_view peer_id, bool keep_favorites);
  // Changes the first message with the id under the store's lock, as an
  // upsert of the changed copy would, so nothing slips in between the look
  // and the change. `change` answering false leaves the message as it was.
  // The stored message; none when the id has none or it was left.
  std::optional<ChatMessage> update(std::string_view id, const std::function<bool(ChatMessage&)>& change);
  // An import: the whole list becomes `messages` (sorted as loading sorts),
  // journalled as one entry so a crash leaves the old list or the new one.
  void replace_all(std::vector<ChatMessage> messages);

  std::vector<ChatMessage> history_snapshot() const;
  // Lookups that copy only what they find. The first message with the id:
  std::optional<ChatMessage> find(std::string_view id) const;
  bool contains(std::string_view id) const;
  // The batch's or the peer's messages in list order.
  std::vector<ChatMessage> find_batch(std::string_view batch_id) const;
  bool has_batch(std::string_view batch_id) const;
  std::vector<ChatMessage> peer_messages(std::string_view peer_id) const;
  std::vector<ChatMessage> favorited_messages() const;
  std::vector<ChatMessage> history_summaries() const;
  HistoryPage history_page(std::string_view peer_id, const std::optional<std::string>& before_id,
                           std::uint64_t limit) const;
  FilesPage batch_messages(std::string_view batch_id, std::uint64_t offset, std::uint64_t limit) const;
  bool peer_has_pending_outgoing(std::string_view peer_id) const;
  std::vector<ChatMessage> pending_outgoing_files(std::string_view peer_id) const;
  std::vector<ChatMessage> pending_outgoing_texts(std::string_view peer_id) const;
  std::optional<std::string> peer_name_from_history(std::string_view peer_id) const;

  // The explicit save: always writes the current list.
  void save_history_file();
  // Writes the current list now; true when history.json holds it. The shell
  // calls it on every orderly end of the process (exit, restart, reset, tray
  // quit, update).
  bool flush();

  // The number of the newest change handed to the journal (0 without one).
  std::uint64_t change_ticket() const;
  // Blocks until every change handed to the journal so far is on disk; true
  // when it is (at once without a journal). Never on an io_context thread:
  // from coroutines use history_changes_durable().
  bool wait_changes_durable();
  // Calls `done` once change `ticket` is on disk or failed to get there.
  void when_durable(std::uint64_t ticket, std::function<void(bool)> done);

  const std::filesystem::path& file_path() const { return file_path_; }
  bool dirty() const { return dirty_.load(); }
  std::int64_t next_seq() const { return next_seq_.load(); }

 private:
  struct Node {
    ChatMessage msg;
    std::size_t pos = 0;  // index in list_
  };
  using NodeList = std::vector<Node*>;  // ascending by pos
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  std::chrono::steady_clock::time_point now() const;
  void track_transfer_duration(ChatMessage& message);
  ChatMessage merge_history_message(const ChatMessage& message);
  Node* first_with_id(std::string_view id) const;
  void append_node(std::unique_ptr<Node> node);
  void index_node(Node* node);
  void unindex_node(Node* node);
  void check_order_around(const Node* node);
  void resort_list();
  template <class Pred>
  bool remove_where(Pred pred, std::vector<std::string>* removed_ids = nullptr);
  // Hand a change to the journal; called under list_mutex_ so the journal
  // holds changes in the order they were made.
  void journal_put(const ChatMessage& stored);
  void journal_put(const std::vector<const ChatMessage*>& stored);
  void journal_remove(std::vector<std::string> ids);
  void renumber();
  // The peer's or the batch's messages in (seq, ts) order, stable.
  NodeList ordered(const NodeList& nodes) const;
  std::vector<ChatMessage> pending_outgoing(std::string_view peer_id, std::string_view kind) const;
  std::optional<BatchSummary> batch_summary(const std::string& batch_id) const;

  bool save_now(bool only_when_dirty);
  void save_loop();

  std::filesystem::path file_path_;
  HistoryStoreOptions options_;

  mutable std::mutex list_mutex_;
  std::vector<std::unique_ptr<Node>> list_;
  // Indexes over list_, each vector in list order.
  TextMap<NodeList> by_id_;
  std::map<std::string, NodeList, std::less<>> by_peer_;
  TextMap<NodeList> by_batch_;
  // True only while list_ is known to be ascending by (seq, ts); false means
  // "maybe not", and queries then sort their copies as the order rules say.
  bool sorted_ = true;
  std::size_t last_file_size_ = 128;

  std::mutex clocks_mutex_;  // always taken after list_mutex_
  std::unordered_map<std::string, TransferClock> transfer_clocks_;

  std::atomic<bool> dirty_{false};
  std::atomic<std::int64_t> next_seq_{1};

  // One save at a time, so an older snapshot is never renamed over a newer one.
  std::mutex save_mutex_;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread saver_;
};

// Reads history.json (moving an unreadable or unparsable file aside), sorts
// and normalises what an earlier run left unfinished, saves at once when that
// changed anything, and starts the saving thread.
std::unique_ptr<HistoryStore> load_history_store(const std::filesystem::path& file_path,
                                                 HistoryStoreOptions options = {});

// The history part of the exit command: write the history before the process
// ends. True when history.json holds the current list.
bool save_history_before_exit(HistoryStore& store);

}  // namespace corvane
