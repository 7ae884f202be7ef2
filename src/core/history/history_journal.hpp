#pragma once

// The history journal: every change that matters is appended to
// history.journal and synced before it is acknowledged; the saver folds the
// journal into history.json from time to time and empties it.
//
// An entry on disk is [payload length: u32 LE][CRC-32 of payload: u32 LE]
// [payload]. A payload holds absolute values (whole messages to put, ids to
// remove), so replaying an entry that history.json already holds changes
// nothing.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/util/unique_fd.hpp"
#include "records/chat_message.hpp"

namespace corvane {

// The saver folds the journal into history.json once it holds this much:
// a fold costs a rewrite of the whole history, so it waits for many changes.
inline constexpr std::uint64_t kJournalFoldBytes = 8ull << 20;
inline constexpr std::uint64_t kJournalFoldEntries = 4096;
// A length field above this is a torn or foreign header, not an entry (a
// message text is far below it).
inline constexpr std::uint32_t kMaxJournalEntryBytes = 1u << 30;
// Bytes of the length and checksum fields before each payload.
inline constexpr std::size_t kJournalHeaderBytes = 8;

struct JournalEntry {
  // Replace: the list becomes `messages` (an import), in one entry.
  enum class Op : std::uint8_t { Put = 'P', Remove = 'R', Replace = 'A' };
  Op op = Op::Put;
  std::vector<ChatMessage> messages;  // Put, Replace: the stored messages, whole
  std::vector<std::string> ids;       // Remove: every message with these ids
};

// One entry, framed for the file.
std::string encode_journal_entry(const JournalEntry& entry);
std::string encode_journal_put(const std::vector<const ChatMessage*>& messages);
std::string encode_journal_remove(const std::vector<std::string>& ids);
std::string encode_journal_replace(const std::vector<const ChatMessage*>& messages);

struct JournalContents {
  std::vector<JournalEntry> entries;
  // Bytes of whole, checked entries from the start; what follows is a torn
  // or damaged tail that is dropped.
  std::size_t valid_bytes = 0;
};

// Reads the entries of a journal's bytes up to the first one that is cut,
// fails its checksum or does not parse.
JournalContents read_journal(std::string_view bytes);

// Applies entries on top of a history list, in order.
void apply_journal(std::vector<ChatMessage>& list, const std::vector<JournalEntry>& entries);

// history.json's journal: "history.journal" beside it.
std::filesystem::path journal_path_for(const std::filesystem::path& history_file);

// The appending side: a writer thread takes everything appended since its
// last pass, writes it in one go and syncs once (group commit), then wakes
// whoever waits for those entries. Entries are numbered from 1 by append().
class HistoryJournal {
 public:
  // Called on the writer thread when the journal cannot be written; true
  // when the changes were made durable another way (a full save).
  using Fallback = std::function<bool()>;

  // The journal at `path`, keeping its first `keep_bytes` (none: the file
  // is removed, and made again by the first entry).
  static std::unique_ptr<HistoryJournal> open(const std::filesystem::path& path, std::uint64_t keep_bytes);
  // Writes and syncs what is still queued, then stops the writer.
  ~HistoryJournal();

  HistoryJournal(const HistoryJournal&) = delete;
  HistoryJournal& operator=(const HistoryJournal&) = delete;

  void set_fallback(Fallback fallback);

  // Queues a framed entry; its number. Cheap: no I/O on the caller's thread.
  std::uint64_t append(std::string framed);
  // The number of the last entry queued.
  std::uint64_t appended() const;
  // Blocks until entry `ticket` is durable; false when it could not be made so.
  bool wait(std::uint64_t ticket);
  // Calls `done` (on the writer thread, or at once when already settled)
  // when entry `ticket` is durable or failed.
  void when_durable(std::uint64_t ticket, std::function<void(bool)> done);
  // history.json now holds entries up to `ticket`: they leave the journal
  // (the file goes once it holds nothing else).
  void discard_through(std::uint64_t ticket);
  // True once the journal holds enough to be worth a fold.
  bool wants_fold() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Waiter {
    std::uint64_t ticket;
    std::function<void(bool)> done;
  };
  struct Written {
    std::uint64_t ticket;
    std::uint64_t end;  // file offset just after the entry
  };

  HistoryJournal(std::filesystem::path path, util::UniqueFd fd, std::uint64_t size);
  void run();
  bool write_group(const std::string& bytes, const std::vector<std::size_t>& sizes, std::uint64_t through);
  // Marks entries up to `through` settled; the callbacks now due.
  std::vector<Waiter> settle(std::uint64_t through, bool ok);

  std::filesystem::path path_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the writer: work or stop
  std::condition_variable settled_;  // the waiters
  std::string queued_;
  std::vector<std::size_t> queued_sizes_;  // framed size of each queued entry
  std::uint64_t appended_ = 0;
  std::uint64_t durable_ = 0;         // highest entry settled
  std::uint64_t failed_through_ = 0;  // entries up to here were not made durable
  std::uint64_t size_ = 0;            // bytes in the file and queued since the last fold
  std::uint64_t entries_ = 0;
  std::vector<Waiter> waiters_;
  Fallback fallback_;
  bool stop_ = false;

  // The file, taken before mutex_ when both are held.
  std::mutex file_mutex_;
  util::UniqueFd fd_;             // closed while the journal is folded away
  std::vector<Written> written_;  // entries in the file, in order
  std::uint64_t file_end_ = 0;
  bool broken_ = false;  // a failed write could not be cut off: appends stop
  std::thread writer_;
};

}  // namespace corvane
