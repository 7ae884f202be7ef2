/*
 * Keeps changes to the message history in an append-only log that one thread writes. append queues
 * a framed entry and returns a ticket; run takes all that is queued, writes and syncs it as a
 * group, then settles the tickets and wakes those who wait. At load, read_journal yields the whole
 * entries and apply_journal replays them on the message list; once the list has been saved in
 * full, discard_through drops what it covers. mutex_ guards the queue and counters, file_mutex_
 * the file, and where both are held file_mutex_ comes first.
 */
#include "core/history/history_journal.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"
#include "common/util/unique_fd.hpp"

namespace corvane {
namespace {

// Low byte first on every machine: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xffu));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set the
  // higher bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

std::uint32_t crc_of(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes the length as uInt: feed long payloads in slices.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

// The first byte is the operation, the rest its data: a JSON list of messages, or ids with their
// lengths. An unknown operation matches no case and gives none, as does an empty payload.
std::optional<JournalEntry> decode_payload(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  JournalEntry entry;
  const std::string_view body = payload.substr(1);
  switch (static_cast<JournalEntry::Op>(payload[0])) {
    case JournalEntry::Op::Put:
    case JournalEntry::Op::Replace: {
      auto list = read_chat_message_list(body);
      if (!list) return std::nullopt;
      entry.op = static_cast<JournalEntry::Op>(payload[0]);
      entry.messages = std::move(*list);
      return entry;
    }
    case JournalEntry::Op::Remove: {
      entry.op = JournalEntry::Op::Remove;
      std::size_t at = 0;
      while (at < body.size()) {
        if (body.size() - at < 4) return std::nullopt;
        const std::uint32_t n = get_u32(body, at);
        at += 4;
        // Compares with what is left, so a large length cannot overflow a sum.
        if (body.size() - at < n) return std::nullopt;
        entry.ids.emplace_back(body.substr(at, n));
        at += n;
      }
      return entry;
    }
  }
  return std::nullopt;
}

int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, util::kPrivateFileMode);
}

}  // namespace

namespace {

// Puts the payload's length and checksum before it, four bytes each, which read_journal checks on
// the way back.
std::string frame(const std::string& payload) {
  std::string out;
  out.reserve(kJournalHeaderBytes + payload.size());
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  put_u32(out, crc_of(payload));
  out += payload;
  return out;
}

}  // namespace

namespace {

std::string encode_messages(JournalEntry::Op op, const std::vector<const ChatMessage*>& messages) {
  std::string payload(1, static_cast<char>(op));
  payload.push_back('[');
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) payload.push_back(',');
    write_chat_message(*messages[i], payload);
  }
  payload.push_back(']');
  return frame(payload);
}

}  // namespace

std::string encode_journal_put(const std::vector<const ChatMessage*>& messages) {
  return encode_messages(JournalEntry::Op::Put, messages);
}

std::string encode_journal_replace(const std::vector<const ChatMessage*>& messages) {
  return encode_messages(JournalEntry::Op::Replace, messages);
}

// Each id follows its length, so an id may hold any byte: "ab" becomes 02 00 00 00 61 62.
std::string encode_journal_remove(const std::vector<std::string>& ids) {
  std::string payload(1, static_cast<char>(JournalEntry::Op::Remove));
  for (const auto& id : ids) {
    put_u32(payload, static_cast<std::uint32_t>(id.size()));
    payload += id;
  }
  return frame(payload);
}

std::string encode_journal_entry(const JournalEntry& entry) {
  switch (entry.op) {
    case JournalEntry::Op::Put:
    case JournalEntry::Op::Replace: {
      std::vector<const ChatMessage*> messages;
      for (const auto& m : entry.messages) messages.push_back(&m);
      return encode_messages(entry.op, messages);
    }
    case JournalEntry::Op::Remove:
      return encode_journal_remove(entry.ids);
  }
  std::abort();
}

// Reads entries until the first that is cut short, too long, fails its checksum or does not
// decode; nothing behind it is used, since its length cannot be relied on to find the next.
// valid_bytes is where the good part ends, which fits the keep_bytes of HistoryJournal::open.
JournalContents read_journal(std::string_view bytes) {
  JournalContents out;
  std::size_t at = 0;
  while (bytes.size() - at >= kJournalHeaderBytes) {
    const std::uint32_t length = get_u32(bytes, at);
    const std::uint32_t crc = get_u32(bytes, at + 4);
    if (length > kMaxJournalEntryBytes || bytes.size() - at - kJournalHeaderBytes < length) break;
    const std::string_view payload = bytes.substr(at + kJournalHeaderBytes, length);
    if (crc_of(payload) != crc) break;
    auto entry = decode_payload(payload);
    if (!entry) break;
    out.entries.push_back(std::move(*entry));
    at += kJournalHeaderBytes + length;
  }
  out.valid_bytes = at;
  return out;
}

// Replays the entries in order, changing list in place. With a list of a and b, a put of c and a
// removal of a leave b and c.
void apply_journal(std::vector<ChatMessage>& list, const std::vector<JournalEntry>& entries) {
  // Removed messages are marked and dropped at the end, so each entry costs
  // only its own messages.
  std::vector<bool> gone(list.size(), false);
  std::unordered_map<std::string, std::vector<std::size_t>> by_id;
  for (std::size_t i = 0; i < list.size(); ++i) by_id[list[i].id].push_back(i);
  for (const auto& entry : entries) {
    switch (entry.op) {
      case JournalEntry::Op::Replace:
        // Everything so far is dropped and the ids forgotten, so the put below adds this entry's
        // messages at the end.
        gone.assign(list.size(), true);
        by_id.clear();
        [[fallthrough]];
      case JournalEntry::Op::Put:
        for (const auto& m : entry.messages) {
          auto& at = by_id[m.id];
          if (!at.empty()) {
            // The store changes the first message of an id, as here.
            list[at.front()] = m;
            continue;
          }
          at.push_back(list.size());
          list.push_back(m);
          gone.push_back(false);
        }
        break;
      case JournalEntry::Op::Remove:
        for (const auto& id : entry.ids) {
          auto it = by_id.find(id);
          if (it == by_id.end()) continue;
          for (std::size_t i : it->second) gone[i] = true;
          // Forgetting the id makes a later put add a new message instead of writing into a slot
          // marked as gone.
          by_id.erase(it);
        }
        break;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
}

std::filesystem::path journal_path_for(const std::filesystem::path& history_file) {
  std::filesystem::path p = history_file;
  p.replace_extension(".journal");
  return p;
}

// --- the writer --------------------------------------------------------------

namespace {

// A journal made anew needs its folder entry on disk as well as its bytes.
bool sync_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  return util::sync_folder(folder) == 0;
}

}  // namespace

std::unique_ptr<HistoryJournal> HistoryJournal::open(const std::filesystem::path& path, std::uint64_t keep_bytes) {
  util::UniqueFd fd;
  if (keep_bytes == 0) {
    // Nothing to keep: the file is made again by the first entry.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
  } else {
    fd.reset(open_for_append(path));
    // A torn tail is cut off so that new entries follow whole ones.
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(keep_bytes)) != 0) return nullptr;
  }
  return std::unique_ptr<HistoryJournal>(new HistoryJournal(path, std::move(fd), keep_bytes));
}

HistoryJournal::HistoryJournal(std::filesystem::path path, util::UniqueFd fd, std::uint64_t size)
    : path_(std::move(path)), size_(size), fd_(std::move(fd)), file_end_(size) {
  // What the file already holds was replayed by the loader; it goes with
  // the first fold.
  if (size > 0) written_.push_back({0, size});
  writer_ = std::thread([this] { run(); });
}

HistoryJournal::~HistoryJournal() {
  {
    std::lock_guard lk(mutex_);
    stop_ = true;
  }
  // The writer still handles what is queued and leaves only when the queue is empty, so the join
  // may wait for the disk.
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// The fallback runs on the writer thread with no lock held, and its result decides whether the
// failed group's tickets count as saved. It must not wait for an unsettled ticket, as only that
// thread settles them.
void HistoryJournal::set_fallback(Fallback fallback) {
  std::lock_guard lk(mutex_);
  fallback_ = std::move(fallback);
}

std::uint64_t HistoryJournal::append(std::string framed) {
  std::uint64_t ticket;
  {
    std::lock_guard lk(mutex_);
    // Ticket, counters and bytes change under one lock, so tickets follow the order of the bytes
    // in the file.
    ticket = ++appended_;
    size_ += framed.size();
    ++entries_;
    queued_sizes_.push_back(framed.size());
    queued_ += framed;
  }
  wake_.notify_one();
  return ticket;
}

std::uint64_t HistoryJournal::appended() const {
  std::lock_guard lk(mutex_);
  return appended_;
}

bool HistoryJournal::wait(std::uint64_t ticket) {
  std::unique_lock lk(mutex_);
  // durable_ also moves past groups that failed, so the wait ends either way; failed_through_ then
  // tells the outcome.
  settled_.wait(lk, [&] { return durable_ >= ticket; });
  return ticket > failed_through_;
}

void HistoryJournal::when_durable(std::uint64_t ticket, std::function<void(bool)> done) {
  {
    std::lock_guard lk(mutex_);
    // An unsettled ticket has its callback run later on the writer thread; a settled one gets it
    // at once on the caller's.
    if (durable_ < ticket) {
      waiters_.push_back({ticket, std::move(done)});
      return;
    }
  }
  done(ticket > failed_through_);
}

bool HistoryJournal::wants_fold() const {
  std::lock_guard lk(mutex_);
  return size_ >= kJournalFoldBytes || entries_ >= kJournalFoldEntries;
}

void HistoryJournal::run() {
  std::unique_lock lk(mutex_);
  for (;;) {
    wake_.wait(lk, [this] { return stop_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, with nothing left to write
    // Everything queued so far shares this one write and sync.
    const std::string bytes = std::exchange(queued_, {});
    const std::vector<std::size_t> sizes = std::exchange(queued_sizes_, {});
    // Read under the same lock that the queue was taken under, so this is the ticket of the last
    // entry in bytes.
    const std::uint64_t through = appended_;
    const Fallback fallback = fallback_;
    lk.unlock();
    bool ok = write_group(bytes, sizes, through);
    if (!ok) {
      std::cerr << "[corvane] 历史记录日志写入失败，改为整体保存\n";
      ok = fallback && fallback();
    }
    lk.lock();
    auto ready = settle(through, ok);
    lk.unlock();
    // No lock is held here, so a callback may append or ask about another ticket.
    for (auto& w : ready) w.done(ok);
    lk.lock();
  }
}

bool HistoryJournal::write_group(const std::string& bytes, const std::vector<std::size_t>& sizes,
                                 std::uint64_t through) {
  std::lock_guard file(file_mutex_);
  // Once a damaged tail could not be cut off, each later group goes to the fallback.
  if (broken_) return false;
  if (!fd_) {
    fd_.reset(open_for_append(path_));
    if (!fd_ || !sync_folder_of(path_)) {
      // Dropping the descriptor makes the next group repeat both the open and the folder sync.
      fd_.reset();
      return false;
    }
  }
  if (util::write_all(fd_.get(), bytes) == 0 && ::fdatasync(fd_.get()) == 0) {
    // Tickets in a group are consecutive: three entries up to ticket 7 start from 4 and get 5, 6
    // and 7. With the file at 100 bytes, sizes 20 and 30 end at 120 and 150.
    std::uint64_t ticket = through - sizes.size();
    for (std::size_t n : sizes) {
      file_end_ += n;
      written_.push_back({++ticket, file_end_});
    }
    return true;
  }
  // A part of the group may be in the file: cut it off, or stop appending
  // behind it, so that later entries never follow a damaged one.
  if (::ftruncate(fd_.get(), static_cast<off_t>(file_end_)) != 0) broken_ = true;
  return false;
}

void HistoryJournal::discard_through(std::uint64_t ticket) {
  std::lock_guard file(file_mutex_);
  // written_ is in ticket order, so this finds the first entry that the fold does not cover.
  auto keep = std::upper_bound(written_.begin(), written_.end(), ticket,
                               [](std::uint64_t t, const Written& w) { return t < w.ticket; });
  if (keep == written_.begin() || broken_) return;
  const std::uint64_t cut = std::prev(keep)->end;
  const auto dropped_entries = static_cast<std::uint64_t>(keep - written_.begin());
  if (keep == written_.end()) {
    // The common case: everything in the file is folded. A removal lost in a
    // crash only replays entries history.json already holds.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return;
    fd_.reset();
  } else {
    // Entries after the fold stay: the rest of the file replaces it whole.
    std::string tail(file_end_ - cut, '\0');
    if (::pread(fd_.get(), tail.data(), tail.size(), static_cast<off_t>(cut)) != static_cast<ssize_t>(tail.size()))
      return;
    if (!util::write_file_atomic(path_, tail)) return;
    // The old descriptor still refers to the replaced file; appends have to reach the new one.
    fd_.reset(open_for_append(path_));
    // Offsets move with the bytes: ends of 100, 150 and 220, cut at 150, leave one entry ending at
    // 70.
    for (auto it = keep; it != written_.end(); ++it) it->end -= cut;
  }
  written_.erase(written_.begin(), keep);
  file_end_ -= cut;
  std::lock_guard lk(mutex_);
  // The minimum keeps these unsigned counters from wrapping below zero. What the file held at
  // opening is one record in written_, however many entries it was.
  size_ -= std::min(size_, cut);
  entries_ -= std::min(entries_, dropped_entries);
}

// Called with mutex_ held. Waiters are moved out and returned, so that their callbacks can run
// after the lock is released.
std::vector<HistoryJournal::Waiter> HistoryJournal::settle(std::uint64_t through, bool ok) {
  durable_ = through;
  if (!ok) failed_through_ = through;
  std::vector<Waiter> ready;
  std::erase_if(waiters_, [&](Waiter& w) {
    if (w.ticket > through) return false;
    ready.push_back(std::move(w));
    return true;
  });
  settled_.notify_all();
  return ready;
}

}  // namespace corvane
