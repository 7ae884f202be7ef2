#include <algorithm>
#include <iostream>
#include <string>
#include <system_error>

#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/history/history_journal.hpp"
#include "core/history/history_store.hpp"

namespace corvane {
namespace {

// Keeps a history that does not read for the user to recover by hand, before
// any save could replace it.
void move_aside(const std::filesystem::path& path, const std::string& why) {
  auto aside = util::set_aside_corrupt(path);
  if (aside) {
    std::cerr << "[corvane] 历史记录无法读取（" << util::single_line(why) << "），已移至 " << aside->string()
              << "，以空记录启动\n";
  } else {
    std::cerr << "[corvane] 历史记录无法读取（" << util::single_line(why) << "），也无法移至 "
              << aside.error().tried.string() << "（" << std::generic_category().message(aside.error().error)
              << "），以空记录启动\n";
  }
}

// A save that died before its rename leaves its temporary file behind
// ("history.<16 hex digits>.json.tmp", or "history.json.tmp" of older
// builds); at start-up no save runs, so those are safe to remove.
void sweep_stale_temp_files(const std::filesystem::path& path) {
  const std::string stem = path.stem().native() + ".";
  const std::string tail = path.extension().native() + ".tmp";
  const std::string fixed = path.filename().native() + ".tmp";
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::error_code ec;
  std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    bool ours = name == fixed;
    if (!ours && name.size() == stem.size() + 16 + tail.size() && name.starts_with(stem) && name.ends_with(tail)) {
      ours = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()),
                         name.begin() + static_cast<std::ptrdiff_t>(stem.size() + 16), is_hex);
    }
    if (ours && it->is_regular_file(ec)) stale.push_back(it->path());
  }
  for (const auto& p : stale) std::filesystem::remove(p, ec);
}

// Numbers messages without a seq, fills a missing senderTs and turns
// transfers that an earlier run left unfinished into pending or failed.
bool normalise(std::vector<ChatMessage>& list) {
  std::stable_sort(list.begin(), list.end(), [](const ChatMessage& a, const ChatMessage& b) {
    return a.seq < b.seq || (a.seq == b.seq && a.ts < b.ts);
  });
  bool changed = false;
  std::int64_t position = 0;
  for (auto& m : list) {
    ++position;
    if (m.seq < 1) {
      m.seq = position;
      changed = true;
    }
    if (m.sender_ts == 0 && m.ts != 0) {
      m.sender_ts = m.ts;
      changed = true;
    }
    if (m.direction == "out" && m.kind == "text" && m.status == MessageStatus::Sending) {
      m.status = MessageStatus::Pending;
      changed = true;
    }
    if (m.direction == "out" && m.kind == "file" &&
        (m.status == MessageStatus::Sending || m.status == MessageStatus::Paused)) {
      m.status = MessageStatus::Failed;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::unique_ptr<HistoryStore> load_history_store(const std::filesystem::path& file_path, HistoryStoreOptions options) {
  std::vector<ChatMessage> list;
  auto text = util::read_whole_file(file_path);
  if (text) {
    auto parsed = read_chat_message_list(*text);
    if (parsed) {
      list = std::move(*parsed);
    } else {
      move_aside(file_path, parsed.error().message);
    }
  } else if (!text.error().missing) {
    move_aside(file_path, text.error().message);
  }
  sweep_stale_temp_files(file_path);
  const std::filesystem::path journal_path = journal_path_for(file_path);
  sweep_stale_temp_files(journal_path);

  // Changes acknowledged after the last fold; a torn last entry is dropped.
  JournalContents journal;
  if (auto bytes = util::read_whole_file(journal_path)) {
    journal = read_journal(*bytes);
    if (journal.valid_bytes < bytes->size()) {
      std::cerr << "[corvane] 历史记录日志末尾不完整，已舍弃 " << bytes->size() - journal.valid_bytes << " 字节\n";
    }
  }
  apply_journal(list, journal.entries);

  bool changed = normalise(list) || !journal.entries.empty();
  const bool journaling = options.journal_changes;
  if (journaling) {
    options.journal = HistoryJournal::open(journal_path, journal.valid_bytes);
    if (!options.journal)
      std::cerr << "[corvane] 无法打开历史记录日志 " << journal_path.string() << "，改为定时整体保存\n";
  }
  auto store = std::make_unique<HistoryStore>(file_path, std::move(list), std::move(options));
  // The fold empties the journal it replayed.
  if (changed && store->flush() && !journaling) {
    std::error_code ec;
    std::filesystem::remove(journal_path, ec);
  }
  return store;
}

}  // namespace corvane
