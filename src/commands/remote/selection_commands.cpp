// Selections of an owner's files and folders turned into local files: one
// stored archive in the receive folder, or copies for a drag-out. The walk
// lists every folder first, so the archive's limits are checked before any
// file is fetched; each file is then streamed straight into the archive, so
// no work folder is needed and a selection takes only its own size on disk.
#include <boost/asio/this_coro.hpp>
#include <cstring>
#include <ctime>
#include <system_error>
#include <unordered_set>

#include "commands/remote/download_commands.hpp"
#include "commands/remote/remote_fetch.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "core/remote_access/local_files.hpp"
#include "core/remote_access/zip_store.hpp"
#include "core/state/app_state.hpp"

namespace corvane::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using remote_access::ZipStoreWriter;

namespace {

// Folders down to this many levels below a selected folder are listed.
constexpr unsigned kMaxWalkDepth = 32;

std::string lookup(std::string_view key) { return i18n::translate(key); }

// A folder still to be listed. The prefix is its place in the archive and ends in a slash:
// "Photos/" with a subfolder "2023" gives "Photos/2023/". Depth is 0 for a selected folder.
struct WalkFolder {
  std::string path;
  std::string prefix;
  unsigned depth = 0;
};

// A file to fetch: path is what the owner is asked for, entry_name is where it goes in the
// archive.
struct WalkFile {
  std::string path;
  std::string entry_name;
  std::optional<std::uint64_t> listed_size;  // none for a selected file
};

// Walks depth first with folders as the stack, emptying it on success and appending to files.
// Files alone are recorded, so a folder without any leaves no trace in the archive. Both vectors
// belong to the caller and must stay alive while this is awaited.
asio::awaitable<Text> collect_remote_files(AppState& state, const std::string& owner, const RemoteGrant& grant,
                                           std::vector<WalkFolder>& folders, std::vector<WalkFile>& files) {
  std::unordered_set<std::string> listed;
  while (!folders.empty()) {
    // Moved out before its children are pushed, since pushing can reallocate the vector and would
    // leave a reference into it dangling.
    WalkFolder folder = std::move(folders.back());
    folders.pop_back();
    // Level 32 is still listed; a folder at level 33 fails the whole walk instead of being left
    // out silently.
    if (folder.depth > kMaxWalkDepth) co_return text_failure("backend.commands.folderTooDeep");
    // A path is listed once, so a folder selected twice, or one that leads back to itself under
    // the same path, adds its files a single time.
    if (!listed.insert(folder.path).second) continue;
    auto entries = co_await list_peer_folder(state, owner, grant, folder.path);
    if (!entries) co_return std::unexpected(entries.error());
    for (auto& e : *entries) {
      std::string n = remote_access::name_or_unnamed(e.name, lookup);
      if (e.is_dir) {
        folders.push_back({std::move(e.path), folder.prefix + n + "/", folder.depth + 1});
      } else {
        files.push_back({std::move(e.path), folder.prefix + n, e.size});
      }
      // More entries than an archive can hold: stop before listing further.
      if (files.size() > remote_access::kZipMaxEntries) co_return text_failure("backend.zip.zipTooLarge");
    }
  }
  co_return Text{};
}

// What the listing already tells against the archive's limits.
Text check_archive_limits(const std::vector<WalkFile>& files) {
  if (files.size() > remote_access::kZipMaxEntries) return text_failure("backend.zip.zipTooLarge");
  // The offset is where the next entry would begin: 30 bytes of fixed ZIP header, the name, then
  // the stored data. A 7-byte name with 100 bytes of data moves it from 0 to 137.
  std::uint64_t offset = 0;
  for (const auto& f : files) {
    // The name is measured in the form the archive will use, which may differ from the listed one.
    const auto name = remote_access::zip_entry_name(f.entry_name);
    if (name.size() > remote_access::kZipMaxNameBytes) return text_failure("backend.zip.zipTooLarge");
    if (offset > remote_access::kZipMaxSize) return text_failure("backend.zip.zipTooLarge");
    // A directly selected file has no listed size and counts as 0, so the sum is a lower bound and
    // passing here does not settle the final size.
    const std::uint64_t size = f.listed_size.value_or(0);
    if (size > remote_access::kZipMaxSize) return text_failure("backend.zip.zipFileTooLarge");
    offset += 30 + name.size() + size;
  }
  return {};
}

// Fetches one file into the archive as one entry of exactly its announced
// length; an answer without a length is first spooled beside the archive.
asio::awaitable<Text> pack_one(AppState& state, const std::string& owner, const RemoteGrant& grant,
                               const WalkFile& file, bool track, ZipStoreWriter& writer, const fs::path& folder,
                               net::StreamedGetConnection& connection) {
  const RemoteFileQuery query{.path = file.path, .track = track};
  auto opened = co_await open_remote_file(state, owner, grant, query, &connection);
  if (!opened) co_return std::unexpected(opened.error());
  // A size that differs from the listing means the file changed after the walk, and the limits
  // were checked with the old size. A selected file, or an answer without a length, has nothing to
  // compare.
  if (file.listed_size && opened->length && *opened->length != *file.listed_size) {
    co_return text_failure_err("backend.commands.downloadInterrupted", "the file changed from " +
                                                                           std::to_string(*file.listed_size) + " to " +
                                                                           std::to_string(*opened->length) + " bytes");
  }
  if (opened->length) {
    // The entry is opened with its length before any data arrives. copy_remote_body succeeds just
    // when exactly that many bytes came, so end_entry closes a complete entry. A failed copy
    // leaves the entry open, and pack_archive then discards the archive.
    auto begun = writer.begin_entry(file.entry_name, *opened->length);
    if (!begun) co_return begun;
    const PieceSink into_archive = [&writer](std::span<const char> piece) { return writer.write(piece); };
    auto copied = co_await copy_remote_body(*opened, into_archive);
    if (!copied) co_return copied;
    co_return writer.end_entry();
  }
  // Without a length the entry cannot be begun up front. The body goes to a second part file, and
  // add_file takes it from there once it is complete.
  auto spool = remote_access::claim_part_file(folder);
  if (!spool) co_return text_failure_err("backend.commands.writeTempFailed", std::strerror(spool.error()));
  const int fd = spool->fd.get();
  auto copied = co_await copy_remote_body_to(*opened, fd);
  // The spool is closed before add_file opens it by path, and removed afterwards whether the copy
  // and the adding worked or not.
  spool->fd.reset();
  Text added = copied ? writer.add_file(file.entry_name, spool->path) : copied;
  remove_quietly(spool->path);
  co_return added;
}

// The files packed into a new archive published as `name` in `folder`;
// nothing is left under any name when it fails.
asio::awaitable<std::expected<fs::path, std::string>> pack_archive(AppState& state, const std::string& owner,
                                                                   const RemoteGrant& grant,
                                                                   const std::vector<WalkFile>& files, bool track,
                                                                   const fs::path& folder, const std::string& name,
                                                                   net::StreamedGetConnection& connection) {
  auto part = remote_access::claim_part_file(folder);
  if (!part) co_return text_failure_err("backend.zip.createZipFailed", std::strerror(part.error()));
  const fs::path part_path = part->path;
  // The writer takes over the descriptor, so from here the archive is handled here by its path
  // alone.
  ZipStoreWriter writer(std::move(part->fd));
  // Files are packed strictly one after another: the writer holds one open entry at a time, and
  // all requests share one connection. The first failure ends the archive, so no partial selection
  // is published.
  for (const auto& f : files) {
    auto packed = co_await pack_one(state, owner, grant, f, track, writer, folder, connection);
    if (!packed) {
      (void)writer.finish();
      remove_quietly(part_path);
      co_return std::unexpected(packed.error());
    }
  }
  // The archive must be finished before it is published, or its final name could appear on an
  // incomplete file.
  if (auto done = writer.finish(); !done) {
    remove_quietly(part_path);
    co_return std::unexpected(done.error());
  }
  auto published = remote_access::publish_part_file(part_path, folder, name, lookup);
  if (!published) {
    remove_quietly(part_path);
    co_return text_failure_err("backend.zip.saveZipFailed", std::strerror(published.error()));
  }
  co_return *published;
}

}  // namespace

// Checks run from cheap to costly: the selection, the grant, the walk, then the limits. The
// receive folder is created after all of them, so a selection refused earlier leaves no trace on
// disk.
asio::awaitable<CommandResult> download_remote_access_selection(CommandContext ctx, std::string peer_id,
                                                                std::vector<RemoteSelectionItem> items) {
  auto& state = *ctx.state;
  if (items.empty()) co_return text_failure("backend.commands.selectDownloadFile");
  const auto grant = state.remote.remote_sessions.find(peer_id);
  if (!grant) co_return text_failure("backend.commands.remoteNotAuthorized");
  std::vector<WalkFolder> folders;
  std::vector<WalkFile> files;
  for (const auto& item : items) {
    std::string label = remote_access::name_or_unnamed(item.name, lookup);
    if (item.is_dir) {
      folders.push_back({item.path, label + "/", 0});
    } else {
      // The selection carries no size for a file, so none is noted; its length is first known when
      // the owner answers the download.
      files.push_back({item.path, std::move(label), std::nullopt});
    }
  }
  // Selected files are already in the list, and the walk adds those found in folders. With no
  // folders selected it returns at once.
  auto walked = co_await collect_remote_files(state, peer_id, *grant, folders, files);
  if (!walked) co_return std::unexpected(walked.error());
  if (files.empty()) co_return text_failure("backend.commands.selectedFolderEmpty");
  if (auto limits = check_archive_limits(files); !limits) co_return std::unexpected(limits.error());
  const fs::path folder = state.settings.receive_dir();
  if (const auto ec = util::make_folder(folder)) {
    co_return text_failure_err("backend.commands.createTempDirFailed", ec.message());
  }
  const std::time_t now = std::time(nullptr);
  // A peer named "Laptop" at second 1700000000 gives "Laptop-1700000000.zip". A clock failure
  // returns -1, which becomes 0 so that no second minus sign enters the name.
  const std::string name = remote_access::name_or_unnamed(grant->peer_name, lookup) + "-" +
                           std::to_string(now < 0 ? 0 : static_cast<long long>(now)) + ".zip";
  // One connection for all the files spares the owner and us a connection
  // each (and the sockets left waiting after each close).
  net::StreamedGetConnection connection;
  auto archive = co_await pack_archive(state, peer_id, *grant, files, true, folder, name, connection);
  if (!archive) co_return std::unexpected(archive.error());
  co_return json_text(util::path_text(*archive));
}

// Returns a JSON array of local paths in the order of the selection: a file becomes a plain copy,
// a folder becomes its own archive. Unlike the download of a selection, these requests go out
// without the track flag.
asio::awaitable<CommandResult> prepare_remote_drag(CommandContext ctx, std::string peer_id,
                                                   std::vector<RemoteSelectionItem> items) {
  auto& state = *ctx.state;
  if (items.empty()) co_return text_failure("backend.commands.noExportFiles");
  const auto grant = state.remote.remote_sessions.find(peer_id);
  if (!grant) co_return text_failure("backend.commands.remoteNotAuthorized");
  const fs::path folder = state.data_dir / "drag-export";
  if (const auto ec = util::make_folder(folder)) {
    co_return text_failure_err("backend.commands.createTempDirFailed", ec.message());
  }
  std::vector<std::string> paths;
  net::StreamedGetConnection connection;
  for (const auto& item : items) {
    if (!item.is_dir) {
      const std::string name = remote_access::remote_download_file_name(item.name, item.path);
      const RemoteFileQuery query{.path = item.path};
      auto saved = co_await fetch_as_file(state, peer_id, *grant, query, folder, name,
                                          "backend.commands.writeTempFailed", &connection);
      if (!saved) co_return std::unexpected(saved.error());
      paths.push_back(util::path_text(*saved));
      continue;
    }
    const std::string label = remote_access::name_or_unnamed(item.name, lookup);
    std::vector<WalkFile> files;
    // The walk starts afresh for each selected folder, so archives do not share entries or the set
    // of listed paths. "Photos" becomes "Photos.zip" with entries such as "Photos/a.jpg".
    std::vector<WalkFolder> start{{item.path, label + "/", 0}};
    auto walked = co_await collect_remote_files(state, peer_id, *grant, start, files);
    if (!walked) co_return std::unexpected(walked.error());
    // An empty folder is passed over while other items go on. The error below comes up when
    // nothing in the selection gave a path.
    if (files.empty()) continue;
    if (auto limits = check_archive_limits(files); !limits) co_return std::unexpected(limits.error());
    const std::string archive_name = label + ".zip";
    auto archive = co_await pack_archive(state, peer_id, *grant, files, false, folder, archive_name, connection);
    if (!archive) co_return std::unexpected(archive.error());
    paths.push_back(util::path_text(*archive));
  }
  if (paths.empty()) co_return text_failure("backend.commands.selectedFolderEmpty");
  // Built by hand with a comma before every path but the first; append_string takes care of
  // quoting, so backslashes and quotes in a path keep the array valid.
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ",";
    json::append_string(out, paths[i]);
  }
  out += "]";
  co_return out;
}

}  // namespace corvane::commands
