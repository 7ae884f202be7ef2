/*
 * Brings an archive into the data and receive folders in an order that survives a crash.
 * import_archive makes a safety backup, stages the verified contents apart from the live data, and
 * writes an ImportPlan as the commit marker. A failure before the marker removes the staging and
 * leaves the contents of the live stores as they were; once it exists, the import is to be
 * completed, not undone. That is done either by the same call or by finish_pending_import, which
 * works from the marker and the staged copies alone.
 */
#include "core/backup/import.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "common/i18n/translations.hpp"
#include "common/json/record.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/file_names.hpp"
#include "common/util/files.hpp"
#include "common/util/hex.hpp"
#include "common/util/text.hpp"
#include "common/util/unique_fd.hpp"
#include "common/util/uuid.hpp"
#include "core/backup/archive_writer.hpp"
#include "core/backup/safety_backup.hpp"
#include "core/history/history_journal.hpp"
#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/trust/trust_store.hpp"
#include "records/chat_message.hpp"
#include "records/note.hpp"
#include "records/trust.hpp"

namespace corvane::backup {

// Both are complete paths, since finish_pending_import is given only the data folder.
struct FileMove {
  std::string from;
  std::string to;
};

// The commit marker: what set-up must finish when the import was cut short.
struct ImportPlan {
  std::vector<std::string> stores;  // staged store files, by name
  std::vector<FileMove> moves;
  std::string receive_staging;
};

}  // namespace corvane::backup

template <>
struct corvane::json::RecordTraits<corvane::backup::FileMove> {
  using M = corvane::backup::FileMove;
  static constexpr std::string_view name = "FileMove";
  static constexpr auto fields = std::tuple{required("from", &M::from), required("to", &M::to)};
};

// These keys are the marker's form on disk; renaming one would leave a pending import's marker
// unreadable after the change.
template <>
struct corvane::json::RecordTraits<corvane::backup::ImportPlan> {
  using M = corvane::backup::ImportPlan;
  static constexpr std::string_view name = "ImportPlan";
  static constexpr auto fields = std::tuple{required("stores", &M::stores), required("moves", &M::moves),
                                            required("receiveStaging", &M::receive_staging)};
};

namespace corvane::backup {

namespace fs = std::filesystem;

namespace {

// Names the receive folder's staging folder, so a start after a crash before
// the marker can remove it.
constexpr std::string_view kStagingNote = "receive-staging";
// Free names tried for one received file before the import gives up.
constexpr std::uint64_t kFreeNameAttempts = 10'000;

struct StagedFile {
  std::string rel;  // below "files/"
  fs::path staged;
  Entry entry;
};

// An absent value means the archive had no such entry and that store is left alone; an empty
// string means the entry was there with no bytes.
struct Staged {
  std::optional<std::string> history, notes, trust, local_storage;
  std::vector<StagedFile> files;
};

std::unexpected<std::string> import_failed(std::string_view why) {
  return std::unexpected(i18n::translate_with_params("backend.backup.importFailed", {{"err", why}}));
}

std::string errno_text(const fs::path& path, int err) { return util::path_text(path) + ": " + std::strerror(err); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void remove_staging(const fs::path& data_dir) {
  const fs::path staging = data_dir / kImportStagingFolder;
  std::error_code ec;
  // The note lies inside the staging folder, so it must be read before that folder is removed
  // below.
  if (auto note = util::read_whole_file(staging / kStagingNote, util::FollowLinks::No)) {
    fs::path receive_staging = *note;
    // Only ever a folder of our own naming.
    if (util::path_text(receive_staging.filename()).starts_with(kImportStagingPrefix))
      fs::remove_all(receive_staging, ec);
  }
  fs::remove_all(staging, ec);
}

// Streams the verified entries: stores into memory, received files into
// the staging folder of the receive folder, synced.
class StagingSink {
 public:
  StagingSink(fs::path data_staging, fs::path receive_dir, Staged& out)
      : data_staging_(std::move(data_staging)), receive_dir_(std::move(receive_dir)), out_(out) {}

  // The callbacks capture this, so the StagingSink must outlive the returned sink.
  EntrySink sink() {
    return {[this](const Entry& e) { return begin(e); }, [this](std::string_view p) { return write(p); },
            [this] { return finish(); }};
  }

 private:
  std::expected<void, std::string> begin(const Entry& e) {
    current_ = &e;
    target_ = nullptr;
    if (e.path == "data/history.json") target_ = &out_.history;
    if (e.path == "data/notes.json") target_ = &out_.notes;
    if (e.path == "data/trust.json") target_ = &out_.trust;
    if (e.path == kLocalStorageEntry) target_ = &out_.local_storage;
    if (target_) {
      target_->emplace();
      return {};
    }
    // With neither target_ nor fd_ set, write drops the pieces; data/config.json goes this way.
    if (!e.path.starts_with(kFilesPrefix)) return {};  // verified, not taken
    if (receive_staging_.empty()) {
      receive_staging_ = receive_dir_ / (std::string(kImportStagingPrefix) + util::new_uuid_v4());
      if (std::error_code ec = util::make_folder(receive_staging_))
        return import_failed(util::path_text(receive_staging_) + ": " + ec.message());
      // Noted before the first file is staged, so remove_staging can find those files after a
      // crash.
      if (auto noted = util::write_file_atomic(data_staging_ / kStagingNote, util::path_text(receive_staging_)); !noted)
        return import_failed(noted.error());
    }
    // Numbered 0, 1, 2 by position, so names from the archive play no part in the staged path and
    // need no subfolders.
    fs::path staged = receive_staging_ / std::to_string(out_.files.size());
    fd_ = util::UniqueFd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd_) return import_failed(errno_text(staged, errno));
    // Added once the file exists; write and finish rely on back() being the open one.
    out_.files.push_back({e.path.substr(kFilesPrefix.size()), staged, e});
    return {};
  }

  std::expected<void, std::string> write(std::string_view piece) {
    if (target_) {
      (*target_)->append(piece);
    } else if (fd_) {
      if (!write_all(fd_.get(), piece)) return import_failed(errno_text(out_.files.back().staged, errno));
    }
    return {};
  }

  std::expected<void, std::string> finish() {
    if (fd_) {
      // The contents must be on disk before the marker names this file, or a power cut could leave
      // a committed plan pointing to missing data.
      if (::fsync(fd_.get()) != 0) return import_failed(errno_text(out_.files.back().staged, errno));
      fd_.reset();
    }
    return {};
  }

  fs::path data_staging_;
  fs::path receive_dir_;
  fs::path receive_staging_;
  Staged& out_;
  const Entry* current_ = nullptr;
  std::optional<std::string>* target_ = nullptr;
  util::UniqueFd fd_;
};

template <class T>
std::expected<std::optional<std::vector<T>>, std::string> parse_store(
    const std::optional<std::string>& text, json::Result<std::vector<T>> (*read)(std::string_view)) {
  // No entry is a success with an empty optional, distinct from an entry holding an empty list.
  if (!text) return std::optional<std::vector<T>>();
  auto list = read(*text);
  if (!list) return std::unexpected(i18n::translate("backend.backup.badArchive"));
  return std::optional<std::vector<T>>(std::move(*list));
}

// Merge by id: the current entries stay as they are, the archive's others
// are appended; the number appended.
template <class T>
std::size_t add_missing(std::vector<T>& current, const std::vector<T>& incoming) {
  std::unordered_set<std::string> ids;
  for (const T& t : current) ids.insert(t.id);
  std::size_t added = 0;
  for (const T& t : incoming) {
    // The set also takes in ids just added, so repeats within the archive count once: a, b merged
    // with b, c, c appends one c and returns 1.
    if (!ids.insert(t.id).second) continue;
    current.push_back(t);
    ++added;
  }
  return added;
}

// Trust: a device known on both sides keeps the higher level.
std::size_t merge_trust(std::vector<TrustedPeer>& current, const std::vector<TrustedPeer>& incoming) {
  std::size_t changed = 0;
  for (const TrustedPeer& p : incoming) {
    // An archived peer at level None neither adds an entry nor lowers one.
    if (p.level == TrustLevel::None) continue;
    auto it = std::find_if(current.begin(), current.end(), [&](const TrustedPeer& c) { return c.id == p.id; });
    if (it == current.end()) {
      current.push_back(p);
      ++changed;
    } else if (static_cast<int>(p.level) > static_cast<int>(it->level)) {
      // Only the level is taken; the rest of the current entry stays. The comparison uses the
      // enum's numeric order, so reordering TrustLevel would change which one wins.
      it->level = p.level;
      ++changed;
    }
  }
  return changed;
}

// Reads in 64 KiB pieces, so large files are not held in memory; the hex result is compared as
// text with the entry's hash.
std::expected<std::string, std::string> file_sha256(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(errno_text(path, errno));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> piece(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      EVP_MD_CTX_free(ctx);
      return std::unexpected(errno_text(path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, piece.data(), static_cast<std::size_t>(n));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, out, &length);
  EVP_MD_CTX_free(ctx);
  return util::hex_encode(out, length);
}

// The same name with the same bytes is already there.
bool already_present(const fs::path& target, const Entry& entry) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  // The size is compared first, so a file of another length is rejected without being hashed.
  if (ec || !fs::is_regular_file(status) || fs::file_size(target, ec) != entry.size || ec) return false;
  auto sha = file_sha256(target);
  return sha && *sha == entry.sha256;
}

bool taken(const fs::path& p) {
  // Looks at the link itself, so a dangling symbolic link still occupies its name.
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<fs::path> free_path(const fs::path& folder, const std::string& name,
                                  const std::unordered_set<std::string>& claimed) {
  for (std::uint64_t n = 0; n < kFreeNameAttempts; ++n) {
    fs::path p = folder / util::numbered_file_name(name, n);
    // claimed holds places planned for earlier files of this import, which are not on disk yet and
    // would otherwise be handed out twice.
    if (!taken(p) && !claimed.contains(util::path_text(p))) return p;
  }
  return std::nullopt;
}

// Moves a staged file to its planned place, or the next free name when
// something took that place meanwhile.
bool move_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  int err = util::rename_no_replace(from, to);
  if (err != EEXIST) return err == 0;
  auto other = free_path(to.parent_path(), util::path_text(to.filename()), {});
  // Tried once more only: if this name is taken as well by then, the move reports failure.
  return other && util::rename_no_replace(from, *other) == 0;
}

std::expected<void, std::string> stage_store(const fs::path& staging, std::string_view name, std::string_view text,
                                             ImportPlan& plan) {
  if (auto written = util::write_file_atomic(staging / name, text); !written) return import_failed(written.error());
  // Named only after its file is written, so a plan does not list a store that was never staged.
  plan.stores.emplace_back(name);
  return {};
}

// The part of set-up's finish that is also the import's own last step.
void apply_plan_files(const fs::path& data_dir, const ImportPlan& plan) {
  const fs::path staging = data_dir / kImportStagingFolder;
  std::error_code ec;
  for (const std::string& name : plan.stores) {
    const fs::path staged = staging / name;
    // A missing copy is taken as already moved by a run that was cut short, which lets the
    // function be repeated.
    if (!fs::exists(staged, ec)) continue;
    // The staged history is the whole list: a journal left beside the old
    // file must not be replayed over it.
    if (name == "history.json") fs::remove(journal_path_for(data_dir / name), ec);
    fs::rename(staged, data_dir / name, ec);
  }
  for (const FileMove& m : plan.moves) {
    if (fs::exists(fs::symlink_status(m.from, ec))) move_into_place(m.from, m.to);
  }
  // Comes before the caller removes the marker, so the renames are synced while the plan can still
  // repeat them.
  util::sync_folder(data_dir);
}

}  // namespace

std::expected<ImportResult, std::string> import_archive(const ImportStores& stores, const ImportRequest& request,
                                                        const ImportProgress& progress) {
  // 1. The safety backup first: without it nothing changes.
  stores.history.flush();
  auto backup = write_backup_archive(stores.data_dir, request.local_storage);
  if (!backup) return std::unexpected(backup.error());

  // 2. Every entry checked, verified and staged; the data not touched yet.
  auto reader = ArchiveReader::open(request.archive, request.limits);
  if (!reader) return std::unexpected(reader.error());
  if (auto checked = reader->check_entries(); !checked) return std::unexpected(checked.error());
  if (reader->encrypted() && (!request.password || request.password->empty()))
    return std::unexpected(i18n::translate("backend.backup.passwordRequired"));

  const fs::path staging = stores.data_dir / kImportStagingFolder;
  // Leftovers must go before a new staging folder is made, because a new note would overwrite the
  // one naming the old receive staging.
  remove_staging(stores.data_dir);
  if (std::error_code ec = util::make_folder(staging))
    return import_failed(util::path_text(staging) + ": " + ec.message());
  // Covers the early returns from here to the marker; after that the staged files are needed for
  // recovery.
  struct Cleanup {
    const fs::path& data_dir;
    bool armed = true;
    ~Cleanup() {
      if (armed) remove_staging(data_dir);
    }
  } cleanup{stores.data_dir};

  Staged staged;
  StagingSink sink(staging, stores.receive_dir, staged);
  if (auto read = reader->read_entries(request.password, sink.sink(), progress); !read)
    return std::unexpected(read.error());
  // The three stores are parsed before one is staged, so a single bad list rejects the import as a
  // whole.
  auto history = parse_store(staged.history, &read_chat_message_list);
  if (!history) return std::unexpected(history.error());
  auto notes = parse_store(staged.notes, &read_note_list);
  if (!notes) return std::unexpected(notes.error());
  auto trust = parse_store(staged.trust, &read_trusted_peer_list);
  if (!trust) return std::unexpected(trust.error());

  ImportResult result;
  result.mode = request.mode == ImportMode::Merge     ? "merge"
                : request.mode == ImportMode::Replace ? "replace"
                                                      : "restore";
  result.backup_path = util::path_text(*backup);
  if (request.mode == ImportMode::Restore) {
    if (staged.local_storage) {
      if (auto map = read_preference_map(*staged.local_storage)) {
        result.local_storage = std::move(*map);
        result.has_local_storage = true;
      }
    }
  } else {
    result.local_storage = reader->manifest().local_storage;
    // Here an empty map counts as none, while in Restore a readable empty map still sets the flag.
    result.has_local_storage = !result.local_storage.empty();
  }

  // 3. The new contents, staged on disk so a crash after the marker can
  // finish them.
  const bool merge = request.mode == ImportMode::Merge;
  ImportPlan plan;
  std::optional<std::vector<ChatMessage>> new_history;
  // Tests the inner optional, since errors have already returned. In the modes other than Merge an
  // empty list gets through and empties the store.
  if (*history) {
    if (merge) {
      new_history = stores.history.history_snapshot();
      // Merge counts only what is new, the other modes the full list: with 30 archived messages of
      // which 10 are known, this gives 20, not 30.
      result.messages = add_missing(*new_history, **history);
    } else {
      new_history = std::move(**history);
      result.messages = new_history->size();
    }
    std::string text;
    write_chat_message_list(*new_history, text);
    if (auto s = stage_store(staging, "history.json", text, plan); !s) return std::unexpected(s.error());
  }
  std::optional<std::vector<Note>> new_notes;
  if (*notes) {
    if (merge) {
      new_notes = stores.notes.notes_sorted();
      result.notes = add_missing(*new_notes, **notes);
    } else {
      new_notes = std::move(**notes);
      result.notes = new_notes->size();
    }
    if (auto s = stage_store(staging, kNotesFileName, note_list_to_json(*new_notes), plan); !s)
      return std::unexpected(s.error());
  }
  std::optional<std::vector<TrustedPeer>> new_trust;
  if (*trust) {
    if (merge) {
      std::lock_guard lock(stores.trust.mutex);
      new_trust = stores.trust.peers;
    }
    if (merge) {
      result.trusted = merge_trust(*new_trust, **trust);
    } else {
      new_trust = std::move(**trust);
      result.trusted = new_trust->size();
    }
    if (auto s = stage_store(staging, "trust.json", trusted_peer_list_to_pretty_json(*new_trust), plan); !s)
      return std::unexpected(s.error());
  }
  std::unordered_set<std::string> claimed;
  for (StagedFile& f : staged.files) {
    // Received files are added in the same way in every mode; existing ones are neither replaced
    // nor removed.
    const fs::path wanted = stores.receive_dir / f.rel;
    if (already_present(wanted, f.entry)) {
      ++result.skipped_files;
      continue;
    }
    auto target = free_path(wanted.parent_path(), util::path_text(wanted.filename()), claimed);
    if (!target) return import_failed(util::path_text(wanted) + ": " + std::strerror(EEXIST));
    claimed.insert(util::path_text(*target));
    plan.moves.push_back({util::path_text(f.staged), util::path_text(*target)});
    ++result.files;
  }
  if (auto note = util::read_whole_file(staging / kStagingNote, util::FollowLinks::No)) plan.receive_staging = *note;

  // 4. The commit point.
  const fs::path marker = stores.data_dir / kImportMarker;
  if (auto written = util::write_file_atomic(marker, json::to_json(plan)); !written)
    return import_failed(written.error());
  // Disarmed only after the marker is written: earlier, a failed write would leave staging behind;
  // later, cleanup could delete copies the plan needs.
  cleanup.armed = false;

  // 5. The owners take the new contents and make them durable.
  bool durable = true;
  if (new_history) {
    stores.history.replace_all(std::move(*new_history));
    durable = stores.history.wait_changes_durable() && durable;
  }
  // The call stands left of && so it still runs when an earlier step has failed; one failure keeps
  // durable false without stopping the rest.
  if (new_notes) durable = stores.notes.replace_notes(std::move(*new_notes)) && durable;
  if (new_trust) durable = stores.trust.replace_peers(std::move(*new_trust)) && durable;
  for (const FileMove& m : plan.moves) durable = move_into_place(m.from, m.to) && durable;
  // Without durable stores the marker stays, and the next start finishes
  // the import from the staged copies.
  if (durable) {
    std::error_code ec;
    // The marker goes first, and its removal is synced, before the staged copies it names are
    // deleted.
    fs::remove(marker, ec);
    util::sync_folder(stores.data_dir);
    remove_staging(stores.data_dir);
  }
  return result;
}

// Works on files only, so it has to run before the stores load them. True means a readable plan
// was applied, not that each move worked.
bool finish_pending_import(const fs::path& data_dir) {
  const fs::path marker = data_dir / kImportMarker;
  auto text = util::read_whole_file(marker, util::FollowLinks::No);
  if (!text) {
    // No marker means the import never committed or was already finished, so what is staged is
    // discarded.
    remove_staging(data_dir);
    return false;
  }
  auto plan = json::read<ImportPlan>(*text);
  if (plan) apply_plan_files(data_dir, *plan);
  std::error_code ec;
  // Also removed when the plan could not be read, so that the same marker is not tried at every
  // start.
  fs::remove(marker, ec);
  util::sync_folder(data_dir);
  remove_staging(data_dir);
  return plan.has_value();
}

}  // namespace corvane::backup
