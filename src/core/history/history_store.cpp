/*
 * Keeps the chat messages in one list, meant to run by seq and then ts, with indexes by id, peer
 * and batch that point into its nodes, and writes the whole list to a JSON file. Changes are made
 * under list_mutex_, set dirty_ and queue their journal entries under that same lock. save_now()
 * snapshots the list, replaces the file and only then lets the journal drop what the snapshot
 * covers. While sorted_ is false, page queries sort copies instead of trusting list order.
 * save_mutex_ is taken before list_mutex_.
 */
#include "core/history/history_store.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "common/util/atomic_file.hpp"
#include "core/history/history_journal.hpp"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// A page shows at most this many files of a batch; the rest come by batch_messages.
constexpr std::size_t kBatchPreviewFiles = 40;

// The one order of the list: (5, 100) comes before (5, 200), and both before (6, 50). Messages
// equal in both fields keep their list order, because the sorts that use this are stable.
bool sorts_before(const ChatMessage& a, const ChatMessage& b) {
  return a.seq < b.seq || (a.seq == b.seq && a.ts < b.ts);
}

void sort_by_seq_ts(std::vector<ChatMessage>& list) { std::stable_sort(list.begin(), list.end(), sorts_before); }

// Stays at the maximum, since overflow of a signed integer is undefined.
std::int64_t plus_one(std::int64_t v) { return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Rounds down, so 1,999,999 ns gives 1; a zero or negative span gives 0 rather than a huge
// unsigned number.
std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1'000'000u;
}

// A change of a transfer's byte count alone: kept for the next full save,
// not worth a sync of its own.
bool progress_only(const ChatMessage& before, const ChatMessage& incoming) {
  if (incoming.kind != "file") return false;
  // Copies over the fields that may differ without mattering and compares the rest: transferred
  // going from 10 to 20 gives true, a new status gives false. seq and a zero sender_ts are evened
  // out because merge_history_message() keeps the stored values for them.
  ChatMessage same = incoming;
  same.seq = before.seq;
  same.transferred = before.transferred;
  same.duration_ms = before.duration_ms;
  if (same.sender_ts == 0) same.sender_ts = before.sender_ts;
  return same == before;
}

// A missing file, a directory and a failed lookup all give false; the error_code overload reports
// failure without throwing.
bool is_regular_file_at(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);  // follows links
  return !ec && std::filesystem::is_regular_file(st);
}

}  // namespace

// Takes the messages as they come, without checking for repeated ids or sorting; append_node()
// only records in sorted_ whether they were in order.
HistoryStore::HistoryStore(std::filesystem::path file_path, std::vector<ChatMessage> messages,
                           HistoryStoreOptions options)
    : file_path_(std::move(file_path)), options_(std::move(options)) {
  std::int64_t largest = 0;
  bool any = false;
  list_.reserve(messages.size());
  for (auto& m : messages) {
    largest = any ? std::max(largest, m.seq) : m.seq;
    any = true;
    auto node = std::make_unique<Node>();
    node->msg = std::move(m);
    append_node(std::move(node));
  }
  // New messages are numbered after the highest seq loaded: 41 gives 42, and an empty list starts
  // at 1.
  next_seq_.store(any ? plus_one(largest) : 1);
  // The save is forced because an entry is queued before its change sets dirty_. A save that
  // checked the flag could find it still clear, write nothing and yet report the change durable.
  if (options_.journal) options_.journal->set_fallback([this] { return save_now(false); });
  if (options_.start_saving_thread) saver_ = std::thread([this] { save_loop(); });
}

HistoryStore::~HistoryStore() {
  {
    // stop_ is set under the mutex the saver waits with, so the wake-up cannot fall between its
    // check and its sleep. This makes no save of its own; callers that need a last one use flush()
    // first.
    std::lock_guard lk(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (saver_.joinable()) saver_.join();
  // The store is the journal's only owner: this drains it while the list it
  // may fall back to saving still exists.
  options_.journal.reset();
}

Clock::time_point HistoryStore::now() const { return options_.clock ? options_.clock() : Clock::now(); }

// --- indexes -----------------------------------------------------------------

namespace {

// Keeps an index list ascending by pos, so the node's pos must be set before it is indexed.
template <class NodeList, class NodePtr>
void insert_sorted(NodeList& v, NodePtr node) {
  auto it = std::upper_bound(v.begin(), v.end(), node->pos, [](std::size_t pos, auto* n) { return pos < n->pos; });
  v.insert(it, node);
}

// Finds the node by its pos, which must still be the one the list is ordered by; a node that is
// not there is left alone.
template <class NodeList, class NodePtr>
void erase_sorted(NodeList& v, NodePtr node) {
  auto it = std::lower_bound(v.begin(), v.end(), node->pos, [](auto* n, std::size_t pos) { return n->pos < pos; });
  if (it != v.end() && *it == node) v.erase(it);
}

// Drops a key along with its last node. Other methods rely on this: they call front() or back() on
// a list they found, and has_batch() takes the key's presence as proof of a message.
template <class Map, class Key, class NodePtr>
void erase_from(Map& map, const Key& key, NodePtr node) {
  auto it = map.find(key);
  if (it == map.end()) return;
  erase_sorted(it->second, node);
  if (it->second.empty()) map.erase(it);
}

// Copies of the messages an index holds under `key`, in list order.
template <class Map>
std::vector<ChatMessage> copies_under(const Map& map, std::string_view key) {
  std::vector<ChatMessage> out;
  auto it = map.find(key);
  if (it == map.end()) return out;
  out.reserve(it->second.size());
  for (const auto* n : it->second) out.push_back(n->msg);
  return out;
}

}  // namespace

void HistoryStore::index_node(Node* node) {
  insert_sorted(by_id_[node->msg.id], node);
  auto peer = by_peer_.find(node->msg.peer_id);
  if (peer == by_peer_.end()) peer = by_peer_.emplace(node->msg.peer_id, NodeList{}).first;
  insert_sorted(peer->second, node);
  if (node->msg.batch_id) insert_sorted(by_batch_[*node->msg.batch_id], node);
}

// Reads the keys from the node's message, so it must run before the peer or batch id in it is
// overwritten.
void HistoryStore::unindex_node(Node* node) {
  erase_from(by_id_, node->msg.id, node);
  erase_from(by_peer_, node->msg.peer_id, node);
  if (node->msg.batch_id) erase_from(by_batch_, *node->msg.batch_id, node);
}

void HistoryStore::append_node(std::unique_ptr<Node> node) {
  node->pos = list_.size();
  // Comparing with the last node is enough: if the list was ascending up to there, it still is.
  // The flag is only lowered here; sorting is left to the caller.
  if (!list_.empty() && sorts_before(node->msg, list_.back()->msg)) sorted_ = false;
  Node* raw = node.get();
  list_.push_back(std::move(node));
  index_node(raw);
}

// For a node whose ts changed in place. Only a neighbour with equal seq can be affected: with (7,
// 100) next to (7, 200), changing the first to (7, 300) clears sorted_. Nothing is moved, so
// readers must check the flag.
void HistoryStore::check_order_around(const Node* node) {
  if (!sorted_) return;
  std::size_t p = node->pos;
  if (p > 0 && sorts_before(node->msg, list_[p - 1]->msg)) sorted_ = false;
  if (p + 1 < list_.size() && sorts_before(list_[p + 1]->msg, node->msg)) sorted_ = false;
}

void HistoryStore::renumber() {
  for (std::size_t i = 0; i < list_.size(); ++i) list_[i]->pos = i;
}

// Moves the owning pointers and not the nodes, so the raw pointers in the indexes stay valid.
// Positions must be renumbered before the indexes are sorted, as they are compared by pos.
void HistoryStore::resort_list() {
  std::stable_sort(list_.begin(), list_.end(), [](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
    return sorts_before(a->msg, b->msg);
  });
  renumber();
  // A stable sort keeps the relative order of any subsequence, so each index
  // only needs its own nodes put back into the new list order.
  auto by_pos = [](const Node* a, const Node* b) { return a->pos < b->pos; };
  for (auto& [_, v] : by_id_) std::sort(v.begin(), v.end(), by_pos);
  for (auto& [_, v] : by_peer_) std::sort(v.begin(), v.end(), by_pos);
  for (auto& [_, v] : by_batch_) std::sort(v.begin(), v.end(), by_pos);
  sorted_ = true;
}

// Collects the doomed nodes and the keys they are filed under in one pass, then prunes just those
// index lists before the nodes are freed. Returns false, with removed_ids untouched, when nothing
// matches.
template <class Pred>
bool HistoryStore::remove_where(Pred pred, std::vector<std::string>* removed_ids) {
  std::unordered_set<const Node*> doomed;
  std::unordered_set<std::string> ids, peers, batches;
  for (auto& n : list_) {
    if (!pred(n->msg)) continue;
    doomed.insert(n.get());
    ids.insert(n->msg.id);
    peers.insert(n->msg.peer_id);
    if (n->msg.batch_id) batches.insert(*n->msg.batch_id);
  }
  if (doomed.empty()) return false;
  // Taken from a set, so an id shared by several messages appears once, and the order is
  // arbitrary.
  if (removed_ids) removed_ids->assign(ids.begin(), ids.end());
  auto gone = [&](const Node* n) { return doomed.contains(n); };
  auto prune = [&](auto& map, const std::unordered_set<std::string>& keys) {
    for (const auto& k : keys) {
      auto it = map.find(k);
      if (it == map.end()) continue;
      std::erase_if(it->second, gone);
      if (it->second.empty()) map.erase(it);
    }
  };
  prune(by_id_, ids);
  prune(by_peer_, peers);
  prune(by_batch_, batches);
  std::erase_if(list_, [&](const std::unique_ptr<Node>& n) { return doomed.contains(n.get()); });
  // Closes the gaps in pos: with 0, 1, 2 and the middle one removed, 2 becomes 1. The relative
  // order is unchanged, so the index lists need no sort.
  renumber();
  // Removing elements from an ascending list leaves it ascending.
  return true;
}

// Needs list_mutex_, and the pointer is good only while it is held. Loaded or imported lists may
// repeat an id; the message earliest in the list then stands for it.
HistoryStore::Node* HistoryStore::first_with_id(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second.front();
}

// Returns a copy in (seq, ts) order, so a const query can work on an unsorted list without moving
// anything in it.
HistoryStore::NodeList HistoryStore::ordered(const NodeList& nodes) const {
  NodeList out = nodes;
  if (!sorted_) {
    std::stable_sort(out.begin(), out.end(), [](const Node* a, const Node* b) { return sorts_before(a->msg, b->msg); });
  }
  return out;
}

// --- transfer clocks ---------------------------------------------------------

void HistoryStore::track_transfer_duration(ChatMessage& m) {
  if (m.kind != "file") return;
  // The clocks add up the time a transfer actually runs: 3 s of sending, a pause, then 2 s more
  // until Done give a duration of 5000 ms.
  std::lock_guard lk(clocks_mutex_);
  switch (m.status.value()) {
    case MessageStatus::Sending:
    case MessageStatus::Receiving: {
      auto& clock = transfer_clocks_[m.id];
      // Repeated progress updates arrive with the same status, so a running clock must not be
      // restarted.
      if (!clock.running_since) clock.running_since = now();
      return;
    }
    case MessageStatus::Paused:
    case MessageStatus::Failed:
    case MessageStatus::Pending: {
      auto it = transfer_clocks_.find(m.id);
      // Without a running clock there is nothing to add; a second Paused or Failed in a row ends
      // here.
      if (it == transfer_clocks_.end() || !it->second.running_since) return;
      it->second.accumulated += now() - *it->second.running_since;
      it->second.running_since.reset();
      return;
    }
    case MessageStatus::Done: {
      auto it = transfer_clocks_.find(m.id);
      if (it == transfer_clocks_.end()) return;
      auto total = it->second.accumulated;
      if (it->second.running_since) total += now() - *it->second.running_since;
      transfer_clocks_.erase(it);
      // A larger duration already in the message wins over the measured one, which counts only
      // what this clock saw.
      m.duration_ms = std::max(m.duration_ms, whole_millis(total));
      return;
    }
    case MessageStatus::Other:
      return;
  }
}

// --- changes -----------------------------------------------------------------

ChatMessage HistoryStore::merge_history_message(const ChatMessage& message) {
  // Updates the message with the same id or appends a new one, and returns it as stored. Needs
  // list_mutex_; sorting, journaling and setting dirty_ are left to the caller.
  ChatMessage copy = message;
  track_transfer_duration(copy);
  if (Node* node = first_with_id(copy.id)) {
    // A known message keeps its seq whatever the incoming copy says, so an update does not move it
    // in the conversation.
    copy.seq = node->msg.seq;
    copy.duration_ms = std::max(copy.duration_ms, node->msg.duration_ms);
    if (copy.sender_ts == 0) copy.sender_ts = node->msg.sender_ts;
    bool moved = copy.peer_id != node->msg.peer_id || copy.batch_id != node->msg.batch_id;
    // The node must leave the indexes under its old keys and return under the new ones, so the
    // assignment sits between the two calls. Its pos does not change.
    if (moved) unindex_node(node);
    bool ts_changed = copy.ts != node->msg.ts;
    node->msg = copy;
    if (moved) index_node(node);
    if (ts_changed) check_order_around(node);
    return copy;
  }
  std::int64_t next = next_seq_.load();
  // With the next number at 10, a message without a seq gets 10 and the next becomes 11. One that
  // brings seq 25 moves the next to 26, while one that brings 4 leaves it at 10.
  if (copy.seq < 1) {
    copy.seq = next;
    next_seq_.store(plus_one(next));
  } else {
    next_seq_.store(std::max(next, plus_one(copy.seq)));
  }
  if (copy.sender_ts == 0) copy.sender_ts = copy.ts;
  auto node = std::make_unique<Node>();
  node->msg = copy;
  append_node(std::move(node));
  return copy;
}

ChatMessage HistoryStore::upsert_history_message(const ChatMessage& message) {
  std::lock_guard lk(list_mutex_);
  std::size_t before = list_.size();
  // Compared before the merge, which overwrites the message that old points to.
  const Node* old = first_with_id(message.id);
  const bool worth_journal = !old || !progress_only(old->msg, message);
  ChatMessage stored = merge_history_message(message);
  if (worth_journal) journal_put(stored);
  // Only a newly appended message is checked here. An update that broke the order leaves sorted_
  // false for readers to handle.
  if (list_.size() > before && list_.size() >= 2 && sorts_before(list_.back()->msg, list_[list_.size() - 2]->msg)) {
    resort_list();
  }
  dirty_.store(true);
  return stored;
}

void HistoryStore::replace_all(std::vector<ChatMessage> messages) {
  std::lock_guard lk(list_mutex_);
  list_.clear();
  by_id_.clear();
  by_peer_.clear();
  by_batch_.clear();
  // An empty list is in order; append_node() clears the flag again if the new messages are not.
  sorted_ = true;
  std::int64_t largest = 0;
  for (auto& m : messages) {
    largest = std::max(largest, m.seq);
    auto node = std::make_unique<Node>();
    node->msg = std::move(m);
    append_node(std::move(node));
  }
  if (!sorted_) resort_list();
  // The counter never goes back: with the next number at 500, an import whose highest seq is 120
  // leaves it at 500.
  next_seq_.store(std::max(next_seq_.load(), plus_one(largest)));
  if (options_.journal) {
    std::vector<const ChatMessage*> all;
    all.reserve(list_.size());
    for (const auto& n : list_) all.push_back(&n->msg);
    // Queued even when the import is empty, since otherwise a replay would bring the old messages
    // back.
    options_.journal->append(encode_journal_replace(all));
  }
  dirty_.store(true);
}

std::vector<ChatMessage> HistoryStore::upsert_history_messages(const std::vector<ChatMessage>& messages) {
  if (messages.empty()) return {};
  std::lock_guard lk(list_mutex_);
  std::vector<ChatMessage> stored;
  stored.reserve(messages.size());
  std::vector<bool> worth_journal;
  for (const auto& m : messages) {
    const Node* old = first_with_id(m.id);
    // Judged one by one just before each merge, so a second message with the same id is compared
    // with the result of the first.
    worth_journal.push_back(!old || !progress_only(old->msg, m));
    stored.push_back(merge_history_message(m));
  }
  // Points into stored, which has stopped growing by now. All changes of the call go into a single
  // journal entry.
  std::vector<const ChatMessage*> changed;
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (worth_journal[i]) changed.push_back(&stored[i]);
  journal_put(changed);
  // A stable sort of a list that is already ascending changes nothing.
  if (list_.size() >= 2 && !sorted_) resort_list();
  dirty_.store(true);
  return stored;
}

std::optional<ChatMessage> HistoryStore::set_message_status(std::string_view id, MessageStatus status) {
  std::lock_guard lk(list_mutex_);
  Node* node = first_with_id(id);
  if (!node) return std::nullopt;
  const bool changed = node->msg.status != status;
  node->msg.status = status;
  // Runs before the entry is queued, so the duration fixed on Done is in the journal too.
  track_transfer_duration(node->msg);
  if (changed) journal_put(node->msg);
  dirty_.store(true);
  return node->msg;
}

std::optional<ChatMessage> HistoryStore::set_message_status_and_progress(std::string_view id, MessageStatus status,
                                                                         std::uint64_t transferred) {
  std::lock_guard lk(list_mutex_);
  Node* node = first_with_id(id);
  if (!node) return std::nullopt;
  node->msg.transferred = transferred;
  // Only a change of status is journaled; a new byte count alone waits for the next full save.
  const bool changed = node->msg.status != status;
  node->msg.status = status;
  track_transfer_duration(node->msg);
  if (changed) journal_put(node->msg);
  dirty_.store(true);
  return node->msg;
}

std::optional<ChatMessage> HistoryStore::update(std::string_view id, const std::function<bool(ChatMessage&)>& change) {
  std::lock_guard lk(list_mutex_);
  const Node* node = first_with_id(id);
  if (!node) return std::nullopt;
  // The callback edits a copy, so returning false leaves the store untouched, and the caller gets
  // nullopt just as for an unknown id. It runs under list_mutex_ and must leave the id alone: the
  // merge looks the message up by it, and an unknown id would be added as another message.
  ChatMessage copy = node->msg;
  if (!change(copy)) return std::nullopt;
  ChatMessage stored = merge_history_message(copy);
  dirty_.store(true);
  return stored;
}

bool HistoryStore::set_history_message_favorite(std::string_view id, bool favorited) {
  std::lock_guard lk(list_mutex_);
  Node* node = first_with_id(id);
  // An unknown id and a flag that already has this value both give false, and nothing is written.
  if (!node || node->msg.favorited == favorited) return false;
  node->msg.favorited = favorited;
  journal_put(node->msg);
  dirty_.store(true);
  return true;
}

void HistoryStore::remove_history_message(std::string_view id) {
  std::lock_guard lk(list_mutex_);
  if (remove_where([&](const ChatMessage& m) { return m.id == id; })) {
    journal_remove({std::string(id)});
    dirty_.store(true);
  }
}

void HistoryStore::remove_history_messages(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::lock_guard lk(list_mutex_);
  std::vector<std::string> removed;
  // Only ids that were really found reach the journal; unknown ones leave no trace.
  if (remove_where([&](const ChatMessage& m) { return wanted.contains(m.id); }, &removed)) {
    journal_remove(std::move(removed));
    dirty_.store(true);
  }
}

void HistoryStore::clear_peer_history(std::string_view peer_id, bool keep_favorites) {
  std::lock_guard lk(list_mutex_);
  // Spares a scan of the whole list for a peer without messages.
  if (!by_peer_.contains(peer_id)) return;
  std::vector<std::string> removed_ids;
  bool removed = remove_where(
      [&](const ChatMessage& m) { return m.peer_id == peer_id && !(keep_favorites && m.favorited); }, &removed_ids);
  if (removed) {
    journal_remove(std::move(removed_ids));
    dirty_.store(true);
  }
}

// --- queries -----------------------------------------------------------------

std::optional<ChatMessage> HistoryStore::find(std::string_view id) const {
  std::lock_guard lk(list_mutex_);
  const Node* node = first_with_id(id);
  if (!node) return std::nullopt;
  return node->msg;
}

bool HistoryStore::contains(std::string_view id) const {
  std::lock_guard lk(list_mutex_);
  return first_with_id(id) != nullptr;
}

std::vector<ChatMessage> HistoryStore::find_batch(std::string_view batch_id) const {
  std::lock_guard lk(list_mutex_);
  // These come in list order, which may differ from (seq, ts) order while sorted_ is false.
  return copies_under(by_batch_, batch_id);
}

bool HistoryStore::has_batch(std::string_view batch_id) const {
  std::lock_guard lk(list_mutex_);
  return by_batch_.find(batch_id) != by_batch_.end();
}

std::vector<ChatMessage> HistoryStore::peer_messages(std::string_view peer_id) const {
  std::lock_guard lk(list_mutex_);
  return copies_under(by_peer_, peer_id);
}

std::vector<ChatMessage> HistoryStore::history_snapshot() const {
  std::lock_guard lk(list_mutex_);
  std::vector<ChatMessage> out;
  out.reserve(list_.size());
  for (const auto& n : list_) out.push_back(n->msg);
  return out;
}

std::vector<ChatMessage> HistoryStore::favorited_messages() const {
  std::vector<ChatMessage> out;
  {
    std::lock_guard lk(list_mutex_);
    for (const auto& n : list_)
      if (n->msg.favorited) out.push_back(n->msg);
  }
  // Newest first, by swapping the arguments of the usual order. Sorting copies here keeps it
  // outside the lock.
  std::stable_sort(out.begin(), out.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return sorts_before(b, a); });
  return out;
}

std::vector<ChatMessage> HistoryStore::history_summaries() const {
  std::lock_guard lk(list_mutex_);
  std::vector<ChatMessage> out;
  out.reserve(by_peer_.size());
  for (const auto& [peer, nodes] : by_peer_) {
    // The newest by seq; among equal seq the later in list order.
    const Node* kept = nodes.front();
    if (sorted_) {
      kept = nodes.back();
    } else {
      for (const Node* n : nodes)
        if (n->msg.seq >= kept->msg.seq) kept = n;
    }
    out.push_back(kept->msg);
  }
  return out;
}

// Takes no lock: history_page() calls it with list_mutex_ held. total counts the whole batch while
// the preview stops at the cap, so 100 files give a total of 100 and 40 previews.
std::optional<BatchSummary> HistoryStore::batch_summary(const std::string& batch_id) const {
  auto it = by_batch_.find(batch_id);
  // A batch of one message is shown as a plain message.
  if (it == by_batch_.end() || it->second.size() < 2) return std::nullopt;
  BatchSummary summary;
  summary.batch_id = batch_id;
  summary.total = it->second.size();
  std::size_t n = std::min(kBatchPreviewFiles, it->second.size());
  summary.preview_files.reserve(n);
  if (sorted_) {
    for (std::size_t i = 0; i < n; ++i) summary.preview_files.push_back(it->second[i]->msg);
  } else {
    NodeList sorted = ordered(it->second);
    for (std::size_t i = 0; i < n; ++i) summary.preview_files.push_back(sorted[i]->msg);
  }
  return summary;
}

// Returns up to limit messages that come just before before_id, oldest first, with a summary for
// each batch of two or more that appears among them.
HistoryPage HistoryStore::history_page(std::string_view peer_id, const std::optional<std::string>& before_id,
                                       std::uint64_t limit) const {
  HistoryPage page;
  std::lock_guard lk(list_mutex_);
  auto peer = by_peer_.find(peer_id);
  if (peer == by_peer_.end()) return page;

  NodeList resorted;
  const NodeList* view = &peer->second;
  if (!sorted_) {
    resorted = ordered(peer->second);
    view = &resorted;
  }
  const NodeList& msgs = *view;

  // end is the index just past the page. It stays at the newest message when there is no before_id
  // or the peer has no message with that id.
  std::size_t end = msgs.size();
  if (before_id) {
    if (sorted_) {
      // The peer's list is in list order here, so the first match is the
      // lowest position among the id's messages of this peer.
      if (auto ids = by_id_.find(*before_id); ids != by_id_.end()) {
        for (const Node* n : ids->second) {
          if (n->msg.peer_id != peer_id) continue;
          auto at = std::lower_bound(msgs.begin(), msgs.end(), n->pos,
                                     [](const Node* x, std::size_t pos) { return x->pos < pos; });
          end = static_cast<std::size_t>(at - msgs.begin());
          break;
        }
      }
    } else {
      auto at = std::find_if(msgs.begin(), msgs.end(), [&](const Node* n) { return n->msg.id == *before_id; });
      end = static_cast<std::size_t>(at - msgs.begin());
    }
  }
  // With 100 messages, before_id at index 70 and a limit of 50, the page is 20 to 69 and has_more
  // is true. The min keeps start from going below 0 when fewer than limit are left.
  std::size_t start = end - static_cast<std::size_t>(std::min<std::uint64_t>(end, limit));
  page.messages.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) page.messages.push_back(msgs[i]->msg);
  page.has_more = end > limit;

  // Lists each batch once even if many of its files are on the page. The pointers stay valid
  // because page.messages no longer grows.
  std::vector<const std::string*> seen;
  for (const auto& m : page.messages) {
    if (!m.batch_id) continue;
    if (std::any_of(seen.begin(), seen.end(), [&](const std::string* s) { return *s == *m.batch_id; })) continue;
    seen.push_back(&*m.batch_id);
    if (auto summary = batch_summary(*m.batch_id)) page.batches.push_back(std::move(*summary));
  }
  return page;
}

FilesPage HistoryStore::batch_messages(std::string_view batch_id, std::uint64_t offset, std::uint64_t limit) const {
  FilesPage page;
  // Saturates so that a huge limit means "to the end" instead of wrapping round to a small number.
  // For offset 40, limit 40 and a total of 100 the page ends at 80 and has_more is true; an offset
  // past the total gives an empty page.
  const std::uint64_t wanted_end = saturating_add(offset, limit);
  std::vector<ChatMessage> files;
  bool cut = false;
  {
    std::lock_guard lk(list_mutex_);
    auto it = by_batch_.find(batch_id);
    if (it != by_batch_.end()) {
      page.total = it->second.size();
      if (sorted_) {
        // Already in (seq, ts) order: copy only the page.
        for (std::uint64_t i = offset; i < std::min(wanted_end, page.total); ++i) files.push_back(it->second[i]->msg);
        cut = true;
      } else {
        // The list is out of order, so the whole batch is copied under the lock, then sorted and
        // cut to the page after it is released.
        for (const Node* n : it->second) files.push_back(n->msg);
      }
    }
  }
  if (!cut) {
    sort_by_seq_ts(files);
    std::uint64_t end = std::min(wanted_end, page.total);
    std::vector<ChatMessage> slice;
    for (std::uint64_t i = offset; i < end; ++i) slice.push_back(std::move(files[i]));
    files = std::move(slice);
  }
  page.has_more = wanted_end < page.total;
  page.metas.reserve(files.size());
  // The disk is checked without the lock, so a slow file system does not hold up other users of
  // the store. metas[i] belongs to files[i].
  for (const auto& m : files) {
    FileMeta meta;
    meta.path = m.file_path.value_or(std::string());
    meta.exists = is_regular_file_at(meta.path);
    page.metas.push_back(std::move(meta));
  }
  page.files = std::move(files);
  return page;
}

bool HistoryStore::peer_has_pending_outgoing(std::string_view peer_id) const {
  std::lock_guard lk(list_mutex_);
  auto peer = by_peer_.find(peer_id);
  if (peer == by_peer_.end()) return false;
  return std::any_of(peer->second.begin(), peer->second.end(), [](const Node* n) {
    return n->msg.direction == "out" && n->msg.status == MessageStatus::Pending;
  });
}

std::vector<ChatMessage> HistoryStore::pending_outgoing(std::string_view peer_id, std::string_view kind) const {
  std::vector<ChatMessage> out;
  {
    std::lock_guard lk(list_mutex_);
    auto peer = by_peer_.find(peer_id);
    if (peer == by_peer_.end()) return out;
    for (const Node* n : peer->second)
      if (n->msg.direction == "out" && n->msg.kind == kind && n->msg.status == MessageStatus::Pending)
        out.push_back(n->msg);
  }
  // The index follows list order, which may not be (seq, ts) order at this point, so the copies
  // are sorted.
  sort_by_seq_ts(out);
  return out;
}

std::vector<ChatMessage> HistoryStore::pending_outgoing_files(std::string_view peer_id) const {
  return pending_outgoing(peer_id, "file");
}

std::vector<ChatMessage> HistoryStore::pending_outgoing_texts(std::string_view peer_id) const {
  return pending_outgoing(peer_id, "text");
}

std::optional<std::string> HistoryStore::peer_name_from_history(std::string_view peer_id) const {
  std::lock_guard lk(list_mutex_);
  auto peer = by_peer_.find(peer_id);
  if (peer == by_peer_.end()) return std::nullopt;
  // The name comes from the peer's last message in list order.
  return peer->second.back()->msg.peer_name;
}

// --- saving ------------------------------------------------------------------

bool HistoryStore::save_now(bool only_when_dirty) {
  // One save at a time, and the flag is taken under the same lock: a later
  // save always serialises a newer list than an earlier one.
  std::lock_guard save(save_mutex_);
  // Cleared before the snapshot: a change that lands in between sets it again and at worst causes
  // one save too many. Clearing it afterwards could erase the mark of a change the snapshot
  // missed.
  bool was_dirty = dirty_.exchange(false);
  if (only_when_dirty && !was_dirty) return true;
  std::string text;
  std::uint64_t folded = 0;
  {
    std::lock_guard lk(list_mutex_);
    // Every change handed to the journal so far is in this snapshot.
    if (options_.journal) folded = options_.journal->appended();
    // Leaves an eighth of room over the last size, so 8000 bytes reserve 9000 and a slowly growing
    // history rarely reallocates.
    text.reserve(std::max<std::size_t>(128, last_file_size_ + last_file_size_ / 8));
    text.push_back('[');
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (i) text.push_back(',');
      write_chat_message(list_[i]->msg, text);
    }
    text.push_back(']');
    last_file_size_ = text.size();
  }
  // Through a synced temporary file ("….json.tmp") renamed over the old one.
  if (!util::write_file_atomic(file_path_, text)) {
    // Keep the change pending so the next pass of the saving thread retries.
    dirty_.store(true);
    return false;
  }
  // Only after the file is replaced; dropping entries earlier could lose acknowledged changes in a
  // crash. A failed write returns before this, so the journal keeps them.
  if (options_.journal) options_.journal->discard_through(folded);
  return true;
}

void HistoryStore::save_history_file() { save_now(false); }

// Writes even when dirty_ is clear. load_history_store() needs that: its repairs and replayed
// entries are in the list before the store exists, so no change has set the flag.
bool HistoryStore::flush() { return save_now(false); }

void HistoryStore::save_loop() {
  std::unique_lock lk(stop_mutex_);
  for (;;) {
    if (stop_cv_.wait_for(lk, options_.save_interval, [this] { return stop_; })) return;
    // Released during the save so that the destructor can set stop_ meanwhile; the next wait
    // checks it first and returns at once.
    lk.unlock();
    // With a journal every change that matters is already on disk: the whole
    // file is rewritten only once the journal has grown.
    if (!options_.journal || options_.journal->wants_fold()) save_now(true);
    lk.lock();
  }
}

// --- journal -----------------------------------------------------------------

void HistoryStore::journal_put(const ChatMessage& stored) {
  // Callers hold list_mutex_, so entries are queued in the order the list changed, which replay
  // depends on.
  if (options_.journal) options_.journal->append(encode_journal_put({&stored}));
}

void HistoryStore::journal_put(const std::vector<const ChatMessage*>& stored) {
  // A call that brought only progress updates has nothing to put and queues no entry.
  if (options_.journal && !stored.empty()) options_.journal->append(encode_journal_put(stored));
}

void HistoryStore::journal_remove(std::vector<std::string> ids) {
  if (options_.journal && !ids.empty()) options_.journal->append(encode_journal_remove(ids));
}

// The last entry queued by anyone, so a caller that asks after its own change gets a ticket that
// covers it, and perhaps later ones. It is 0 without a journal or before the first entry.
std::uint64_t HistoryStore::change_ticket() const { return options_.journal ? options_.journal->appended() : 0; }

bool HistoryStore::wait_changes_durable() {
  // Must not be called with list_mutex_ held: if the journal cannot be written, its fallback save
  // needs that lock before the wait can end.
  return options_.journal ? options_.journal->wait(options_.journal->appended()) : true;
}

void HistoryStore::when_durable(std::uint64_t ticket, std::function<void(bool)> done) {
  // Entries are numbered from 1, so ticket 0 has nothing to wait for, and done runs at once on the
  // caller's thread.
  if (!options_.journal || ticket == 0) return done(true);
  options_.journal->when_durable(ticket, std::move(done));
}

bool save_history_before_exit(HistoryStore& store) { return store.flush(); }

}  // namespace corvane
