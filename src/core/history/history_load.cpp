#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <expected>
#include <iostream>
#include <string>
#include <system_error>

#include "common/util/time.hpp"
#include "core/history/history_journal.hpp"
#include "core/history/history_store.hpp"

namespace corvane {
namespace {

struct ReadFailure {
  bool missing = false;
  std::string message;
};

std::expected<std::string, ReadFailure> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return std::unexpected(ReadFailure{err == ENOENT, std::generic_category().message(err)});
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{false, std::generic_category().message(err)});
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string one_line(std::string s) {
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return s;
}

// Keeps a history that does not read for the user to recover by hand, before
// any save could replace it.
void move_aside(const std::filesystem::path& path, const std::string& why) {
  std::int64_t ms = util::now_millis();
  auto aside_at = [&] {
    std::filesystem::path p = path;
    p += ".corrupt-" + std::to_string(ms);
    return p;
  };
  std::filesystem::path aside = aside_at();
  int err = 0;
  for (;;) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
    err = errno;
    if (err == EEXIST) {  // an earlier one of the same millisecond
      ++ms;
      aside = aside_at();
      continue;
    }
    if (err == EINVAL || err == ENOSYS) {
      // The file system cannot refuse to replace: look first.
      std::error_code ec;
      while (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) {
        ++ms;
        aside = aside_at();
      }
      err = std::rename(path.c_str(), aside.c_str()) == 0 ? 0 : errno;
    }
    break;
  }
  if (err == 0) {
    std::cerr << "[corvane] 历史记录无法读取（" << one_line(why) << "），已移至 " << aside.string()
              << "，以空记录启动\n";
  } else {
    std::cerr << "[corvane] 历史记录无法读取（" << one_line(why) << "），也无法移至 " << aside.string() << "（"
              << std::generic_category().message(err) << "），以空记录启动\n";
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
    if (m.direction == "out" && m.kind == "text" && m.status == "sending") {
      m.status = "pending";
      changed = true;
    }
    if (m.direction == "out" && m.kind == "file" && (m.status == "sending" || m.status == "paused")) {
      m.status = "failed";
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::unique_ptr<HistoryStore> load_history_store(const std::filesystem::path& file_path, HistoryStoreOptions options) {
  std::vector<ChatMessage> list;
  auto text = read_whole(file_path);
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
  if (auto bytes = read_whole(journal_path)) {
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
