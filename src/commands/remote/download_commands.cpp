// The visitor's downloads of single files: the foreground download that
// returns the local path, and the background tasks with progress, pause,
// resume and cancel. Each is written under a claimed hidden name in the
// receive folder and published under its visible name only when the whole
// announced length arrived.
#include "commands/remote/download_commands.hpp"

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <system_error>

#include "commands/remote/remote_fetch.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/remote_access/local_files.hpp"
#include "core/state/app_state.hpp"
#include "net/client/remote_access_client.hpp"
#include "records/access.hpp"

namespace corvane::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A paused task looks at its flags this often; a waiting one at least this often.
constexpr auto kPausedPoll = std::chrono::milliseconds(200);
constexpr auto kFlagPoll = std::chrono::milliseconds(200);
// Progress events while data flows, at most one per this.
constexpr auto kProgressInterval = std::chrono::milliseconds(120);
// A cancel holds the body connection open this long at most for the owner's
// answer to its notice, so a silent owner never makes a cancel hang.
constexpr auto kCancelNoticeWait = std::chrono::seconds(3);

std::string lookup(std::string_view key) { return i18n::translate(key); }

void emit_remote_download(AppHandle& app, const RemoteDownloadControl& c, std::string_view status,
                          std::optional<std::string> target = std::nullopt,
                          std::optional<std::string> error = std::nullopt) {
  app.events().emit("remote-download",
                    remote_download_progress_to_json(RemoteDownloadProgress{.id = c.info.id,
                                                                            .peer_id = c.info.peer_id,
                                                                            .peer_name = c.info.peer_name,
                                                                            .file_name = c.info.file_name,
                                                                            .total = c.total.load(),
                                                                            .received = c.received.load(),
                                                                            .status = std::string(status),
                                                                            .target = std::move(target),
                                                                            .error = std::move(error)}));
}

// Shared, on the task's strand, by the reader and its watcher.
struct TaskLink {
  net::StreamedResponse* response = nullptr;
  bool reading = false;  // a read of the body is pending
  bool pause_reported = false;
  bool over = false;
};

// While a read waits on a silent owner (one that paused the download), a
// pause is still reported and a cancel ends the read, as if the task had
// looked at its flags between pieces.
asio::awaitable<void> watch_flags(AppHandle& app, std::shared_ptr<RemoteDownloadControl> control,
                                  std::shared_ptr<TaskLink> link) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!link->over) {
    timer.expires_after(kFlagPoll);
    co_await timer.async_wait(asio::use_awaitable);
    if (link->over || !link->reading) continue;
    if (control->cancelled.load() && link->response) {
      link->response->cancel();
      break;
    }
    if (control->paused.load() && !link->pause_reported) {
      emit_remote_download(app, *control, "paused");
      link->pause_reported = true;
    }
  }
}

// Tells the owner of a cancel while the body connection is still open: the
// owner sees the notice before the drop and ends its record "canceled", not
// "failed". Returns once the notice is answered or the wait ran out.
asio::awaitable<void> send_cancel_notice(AppState& state, const RemoteDownloadControl& control) {
  const auto grant = state.remote.remote_sessions.find(control.info.peer_id);
  if (!grant) co_return;
  const auto executor = co_await asio::this_coro::executor;
  auto answered = std::make_shared<asio::steady_timer>(executor, kCancelNoticeWait);
  auto done = std::make_shared<bool>(false);
  std::string text = access_download_cancel_payload_to_json(
      AccessDownloadCancelPayload{.token = grant->token, .download_id = control.info.id});
  asio::co_spawn(executor,
                 net::remote_post_json(grant->ip, grant->port, "/api/access/download/cancel", std::move(text)),
                 asio::bind_executor(executor, [answered, done](std::exception_ptr, auto&&...) {
                   *done = true;
                   answered->cancel();
                 }));
  if (*done) co_return;
  boost::system::error_code ec;
  co_await answered->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

struct TaskEnd {
  std::string status;
  std::optional<std::string> target;
  std::optional<std::string> error;
};

// Its arguments live in the caller's frame for as long as it runs.
asio::awaitable<TaskEnd> fetch_task(AppState& state, AppHandle& app, RemoteDownloadControl* control,
                                    const RemoteGrant& grant, const std::string& path, TaskLink& link) {
  const RemoteFileQuery query{.path = path, .download_id = control->info.id, .track = true};
  auto opened = co_await open_remote_file(state, control->info.peer_id, grant, query);
  if (!opened) co_return TaskEnd{"failed", std::nullopt, opened.error()};
  control->total.store(opened->length.value_or(0));
  const fs::path folder = control->info.target.parent_path();
  auto part = remote_access::claim_part_file(folder);
  if (!part) {
    co_return TaskEnd{
        "failed", std::nullopt,
        i18n::translate_with_params("backend.commands.writeReceiveDirFailed", {{"err", std::strerror(part.error())}})};
  }
  link.response = opened->response.get();
  emit_remote_download(app, *control, "downloading");
  auto last_progress = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::array<char, 64 * 1024> buf{};
  std::uint64_t received = 0;
  auto fail = [&](std::string text) {
    remove_quietly(part->path);
    return TaskEnd{"failed", std::nullopt, std::move(text)};
  };
  for (;;) {
    if (control->cancelled.load()) {
      // The notice goes out before the body connection closes.
      co_await send_cancel_notice(state, *control);
      link.response = nullptr;
      opened->response.reset();
      remove_quietly(part->path);
      co_return TaskEnd{"canceled", std::nullopt, std::nullopt};
    }
    if (control->paused.load()) {
      if (!link.pause_reported) emit_remote_download(app, *control, "paused");
      link.pause_reported = true;
      timer.expires_after(kPausedPoll);
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    link.pause_reported = false;
    link.reading = true;
    auto got = co_await opened->response->read_some(buf);
    link.reading = false;
    if (!got) {
      if (control->cancelled.load()) continue;
      if (body_cut_short(got.error())) {
        co_return fail(i18n::translate("backend.commands.downloadCancelledByPeer"));
      }
      co_return fail(
          i18n::translate_with_params("backend.commands.downloadInterrupted", {{"err", got.error().message()}}));
    }
    if (*got == 0) break;
    if (const int err = util::write_all(part->fd.get(), std::string_view(buf.data(), *got))) {
      co_return fail(i18n::translate_with_params("backend.commands.writeFailed", {{"err", std::strerror(err)}}));
    }
    received += *got;
    control->received.fetch_add(*got);
    const auto now = std::chrono::steady_clock::now();
    // A piece that came after a pause was asked for is not progress to
    // show: the pause may have been reported already, and its report must
    // stay the last word.
    if (now - last_progress >= kProgressInterval && !control->paused.load()) {
      emit_remote_download(app, *control, "downloading");
      last_progress = now;
    }
  }
  // The body ended: only the whole announced length counts as done.
  if (opened->length && received != *opened->length) {
    co_return fail(i18n::translate("backend.commands.downloadCancelledByPeer"));
  }
  part->fd.reset();
  auto published = remote_access::publish_part_file(part->path, folder, control->info.file_name, lookup);
  if (!published) {
    co_return fail(
        i18n::translate_with_params("backend.commands.writeFailed", {{"err", std::strerror(published.error())}}));
  }
  co_return TaskEnd{"done", util::path_text(*published), std::nullopt};
}

asio::awaitable<void> run_remote_download(std::shared_ptr<AppState> state, AppHandle* app,
                                          std::shared_ptr<RemoteDownloadControl> control, RemoteGrant grant,
                                          std::string path) {
  auto link = std::make_shared<TaskLink>();
  asio::co_spawn(co_await asio::this_coro::executor, watch_flags(*app, control, link), asio::detached);
  TaskEnd end = co_await fetch_task(*state, *app, control.get(), grant, path, *link);
  link->over = true;
  link->response = nullptr;
  emit_remote_download(*app, *control, end.status, std::move(end.target), std::move(end.error));
  state->remote.remote_downloads.update([&](auto& map) {
    const auto it = map.find(control->info.id);
    if (it != map.end() && it->second == control) map.erase(it);
  });
}

std::shared_ptr<RemoteDownloadControl> find_task(AppState& state, const std::string& id) {
  const auto found = state.remote.remote_downloads.find(id);
  return found ? *found : nullptr;
}

}  // namespace

asio::awaitable<CommandResult> download_remote_access_file(CommandContext ctx, std::string peer_id, std::string path,
                                                           std::optional<std::string> name, std::optional<bool> open) {
  auto& state = *ctx.state;
  const auto grant = state.remote.remote_sessions.find(peer_id);
  if (!grant) co_return text_failure("backend.commands.remoteNotAuthorized");
  const std::string file_name = remote_access::remote_download_file_name(name.value_or(""), path);
  const fs::path folder = state.settings.receive_dir();
  const RemoteFileQuery query{.path = path, .open = open.value_or(false), .send_open = true};
  auto saved = co_await fetch_as_file(state, peer_id, *grant, query, folder, file_name,
                                      "backend.commands.writeReceiveDirFailed");
  if (!saved) co_return std::unexpected(saved.error());
  co_return json_text(util::path_text(*saved));
}

asio::awaitable<CommandResult> start_remote_download(CommandContext ctx, std::string peer_id, std::string path,
                                                     std::optional<std::string> name) {
  auto& state = *ctx.state;
  const auto grant = state.remote.remote_sessions.find(peer_id);
  if (!grant) co_return text_failure("backend.commands.remoteNotAuthorized");
  std::string file_name = remote_access::remote_download_file_name(name.value_or(""), path);
  const fs::path folder = state.settings.receive_dir();
  auto control = std::make_shared<RemoteDownloadControl>();
  control->info = RemoteDownloadInfo{.id = util::new_uuid_v4(),
                                     .peer_id = peer_id,
                                     .peer_name = grant->peer_name,
                                     .file_name = file_name,
                                     .target = util::unique_file_path(folder, file_name, lookup)};
  state.remote.remote_downloads.put(control->info.id, control);
  const std::string id = control->info.id;
  asio::co_spawn(asio::make_strand(state.executor),
                 run_remote_download(ctx.state, ctx.app, std::move(control), *grant, std::move(path)), asio::detached);
  co_return json_text(id);
}

asio::awaitable<CommandResult> control_remote_download(CommandContext ctx, std::string id,
                                                       RemoteDownloadAction action) {
  auto& state = *ctx.state;
  const auto control = find_task(state, id);
  if (!control) co_return text_failure("backend.commands.downloadTaskMissing");
  switch (action) {
    case RemoteDownloadAction::Pause:
      control->paused.store(true);
      co_return json_null();
    case RemoteDownloadAction::Resume:
      control->paused.store(false);
      co_return json_null();
    case RemoteDownloadAction::Cancel:
      break;
  }
  // The task tells the owner itself, while it still holds the body
  // connection: a notice sent from here could reach the owner after the drop.
  control->cancelled.store(true);
  control->paused.store(false);
  co_return json_null();
}

}  // namespace corvane::commands
