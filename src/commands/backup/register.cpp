/*
 * Turns backup calls from the front end into requests to the backup functions and writes their
 * results as JSON. Apart from list_backups, the commands run their work through on_pool on one
 * shared thread, so an export, an import and a restore cannot overlap. Work that needs the stores
 * captures the command context, whose shared pointer keeps the state alive until the pool thread
 * is done.
 */
#include "commands/backup/register.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/backup/export.hpp"
#include "core/backup/import.hpp"
#include "core/backup/safety_backup.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "records/backup.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kProgressEvent = "backup://progress";

// Called when the work starts on the pool, so a receive folder or nickname changed while the
// operation was queued is the one used.
backup::DataSources sources_of(AppState& state) {
  return {*state.history,
          *state.notes,
          *state.trust,
          state.data_dir,
          state.settings.receive_dir(),
          {state.self_id, state.settings.nickname()}};
}

backup::ImportStores stores_of(AppState& state) {
  return {*state.history, *state.notes, *state.trust, state.data_dir, state.settings.receive_dir()};
}

// Emits "backup://progress" whenever the whole percent moves, and at the end.
std::function<void(std::uint64_t, std::uint64_t)> progress_to(AppHandle* app, std::string stage) {
  // Without an application there is no event hub to emit to.
  if (!app) return {};
  // The start value can equal no percentage, so the first report is emitted even at 0. It is
  // shared because copies of a std::function must go on comparing with the same last value.
  auto last = std::make_shared<std::uint64_t>(~0ull);
  return [app, stage = std::move(stage), last](std::uint64_t done, std::uint64_t total) {
    // Whole percent, rounded down: 500 of 2000 gives 25, and 510 of 2000 gives 25 again and is not
    // sent. A total of 0 counts as 100, which also avoids a division by zero.
    const std::uint64_t percent = total ? done * 100 / total : 100;
    if (percent == *last) return;
    *last = percent;
    app->events().emit(kProgressEvent, backup_progress_to_json({stage, done, total}));
  };
}

// The backup work blocks on files: it runs on a thread of its own, one
// operation at a time, while the calling coroutine waits.
template <class Fn>
asio::awaitable<CommandResult> on_pool(std::shared_ptr<asio::thread_pool> pool, Fn fn) {
  auto work = [fn = std::move(fn)]() -> asio::awaitable<CommandResult> { co_return fn(); };
  // The work runs on the pool's thread; use_awaitable resumes the caller with its result, or
  // rethrows there what the work threw.
  auto task = asio::co_spawn(pool->get_executor(), std::move(work), asio::use_awaitable);
  // Awaited alone: g++ 12 breaks a co_await inside a larger expression.
  CommandResult result = co_await std::move(task);
  co_return result;
}

// Passes a failure's text on as the command's error and has write turn a success into JSON.
template <class T>
CommandResult answer(std::expected<T, std::string> r, std::string (*write)(const T&)) {
  if (!r) return std::unexpected(std::move(r.error()));
  return write(*r);
}

}  // namespace

void register_backup_commands(CommandTable& table) {
  // The single thread makes queued operations wait for one another. The lambdas below share
  // ownership, so the pool outlives this function.
  auto pool = std::make_shared<asio::thread_pool>(1);

  table.add_async<std::string, std::optional<ExportOptions>, std::optional<PreferenceMap>>(
      "export_data", {"target", "options", "localStorage"},
      [pool](CommandContext ctx, std::string target, std::optional<ExportOptions> options,
             std::optional<PreferenceMap> local_storage) {
        // The outer lambda is no coroutine: its parameters are gone once it returns the awaitable,
        // so the work must own everything it uses. Omitted options and localStorage become default
        // values.
        return on_pool(pool, [ctx, target = std::move(target), options = options.value_or(ExportOptions{}),
                              local_storage = local_storage.value_or(PreferenceMap{})] {
          auto r = backup::export_data(sources_of(*ctx.state), fs::path(target), options, local_storage,
                                       progress_to(ctx.app, "export"));
          return answer(std::move(r), &export_result_to_json);
        });
      });

  table.add_async<std::string>("preview_import", {"path"}, [pool](CommandContext, std::string path) {
    // Needs no application state, but opening the archive blocks on files, so it takes its turn on
    // the pool too.
    return on_pool(pool, [path = std::move(path)]() -> CommandResult {
      auto reader = backup::ArchiveReader::open(fs::path(path));
      if (!reader) return std::unexpected(reader.error());
      return import_preview_to_json(backup::preview_of(*reader));
    });
  });

  table.add_async<std::string, std::optional<std::string>, std::string, std::optional<PreferenceMap>>(
      "import_data", {"path", "password", "mode", "localStorage"},
      [pool](CommandContext ctx, std::string path, std::optional<std::string> password, std::string mode,
             std::optional<PreferenceMap> local_storage) {
        return on_pool(
            pool,
            [ctx, path = std::move(path), password = std::move(password), mode = std::move(mode),
             local_storage = local_storage.value_or(PreferenceMap{})]() -> CommandResult {
              // Refused before the archive is opened. The comparison is exact, so "Merge" is
              // refused as well, and the given text becomes the message's err parameter.
              if (mode != "replace" && mode != "merge")
                return std::unexpected(i18n::translate_with_params("backend.backup.importFailed", {{"err", mode}}));
              backup::ImportRequest request{
                  .archive = fs::path(path),
                  .password = password,
                  .mode = mode == "merge" ? backup::ImportMode::Merge : backup::ImportMode::Replace,
                  .local_storage = local_storage,
                  .limits = {}};
              auto r = backup::import_archive(stores_of(*ctx.state), request, progress_to(ctx.app, "import"));
              return answer(std::move(r), &import_result_to_json);
            });
      });

  // Runs on the dispatching thread, so it answers without waiting for an operation on the pool.
  table.add_sync<>("list_backups", {}, [](CommandContext& ctx) -> CommandResult {
    return backup_list_to_json(backup::list_backup_archives(ctx.state->data_dir));
  });

  table.add_async<std::string, std::optional<PreferenceMap>>(
      "restore_backup", {"name", "localStorage"},
      [pool](CommandContext ctx, std::string name, std::optional<PreferenceMap> local_storage) {
        return on_pool(
            pool,
            [ctx, name = std::move(name), local_storage = local_storage.value_or(PreferenceMap{})]() -> CommandResult {
              // Only a backup of the list, by its bare name.
              std::optional<BackupListItem> found;
              // The given name is only compared; the path opened later comes from the list item.
              for (BackupListItem& item : backup::list_backup_archives(ctx.state->data_dir))
                if (item.name == name) found = std::move(item);
              // The list is read anew for this call, so a backup deleted since the front end last
              // listed them ends here.
              if (!found) return std::unexpected(i18n::translate("backend.backup.backupMissing"));
              // Restore is a mode of its own that import_data does not accept from the front end.
              backup::ImportRequest request{.archive = fs::path(found->path),
                                            .password = std::nullopt,
                                            .mode = backup::ImportMode::Restore,
                                            .local_storage = local_storage,
                                            .limits = {}};
              auto r = backup::import_archive(stores_of(*ctx.state), request, progress_to(ctx.app, "restore"));
              return answer(std::move(r), &import_result_to_json);
            });
      });

  // Sharing the pool keeps the figures from being taken halfway through an import or restore.
  table.add_async<>("data_usage", {}, [pool](CommandContext ctx) {
    return on_pool(pool,
                   [ctx]() -> CommandResult { return data_usage_to_json(backup::data_usage(sources_of(*ctx.state))); });
  });
}

}  // namespace corvane
