/*
 * Binds the names of the file commands to the functions that do the work. Each handler receives
 * typed arguments, calls one of those functions and turns the outcome into a CommandResult:
 * text_or_error and null_or_error carry an error text through, while plain queries go to
 * json_result. register_file_commands first completes the dependencies, which the handlers that
 * need the clipboard or an opener then share; the others use the state in the context or nothing
 * but their arguments.
 */
#include <boost/asio/awaitable.hpp>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/files/file_commands.hpp"
#include "common/json/record.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace {

CommandResult text_or_error(const FileResult& r) {
  if (!r) return std::unexpected(r.error());
  return json_result(*r);
}

CommandResult null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json_null();
}

// Tells the page that the desktop's program could not open or show the path.
std::function<void()> open_failure(const CommandContext& ctx, std::string path) {
  // May run after the command has answered, so it holds its own copies of the app handle and the
  // path instead of referring to ctx.
  return [app = ctx.app, path = std::move(path)] { app->events().emit("open-failed", json::to_json(path)); };
}

}  // namespace

void register_file_commands(CommandTable& table, FileCommandDeps raw_deps) {
  // The handlers outlive this call, so they share ownership of the dependencies. const keeps one
  // handler from changing what another uses.
  auto deps = std::make_shared<const FileCommandDeps>(with_system_defaults(std::move(raw_deps)));

  // The names go with the handler's arguments by position. Both are strings, so a swapped pair
  // would compile and copy the wrong way.
  table.add_sync<std::string, std::string>("save_file_as", {"source", "target"},
                                           [](CommandContext&, std::string source, std::string target) {
                                             return text_or_error(save_file_as(source, target));
                                           });
  table.add_sync<std::string>("download_file", {"path"}, [](CommandContext& ctx, std::string path) {
    return text_or_error(download_file(*ctx.state, path));
  });
  table.add_sync<std::string>("save_text_note", {"text"}, [](CommandContext& ctx, std::string text) {
    return text_or_error(save_text_note(*ctx.state, text));
  });
  table.add_sync<std::string>("save_rich_html_file", {"html"}, [](CommandContext& ctx, std::string html) {
    return text_or_error(save_rich_html_file(*ctx.state, html));
  });
  table.add_sync<std::string>("save_clipboard_image", {"dataUrl"}, [](CommandContext& ctx, std::string data_url) {
    return text_or_error(save_clipboard_image(*ctx.state, data_url));
  });
  // clipboard is not tested for null, because with_system_defaults puts a NoClipboard there when
  // none was given.
  table.add_sync<>("clipboard_files", {},
                   [deps](CommandContext&) { return json_result(deps->clipboard->file_paths()); });
  table.add_sync<std::string, std::uint32_t>("read_text_preview", {"path", "maxBytes"},
                                             [](CommandContext&, std::string path, std::uint32_t max_bytes) {
                                               return json_result(read_text_preview(path, max_bytes));
                                             });
  table.add_sync<std::string>("file_size", {"path"},
                              [](CommandContext&, std::string path) { return json_result(file_size(path)); });
  table.add_sync<std::string>("file_exists", {"path"},
                              [](CommandContext&, std::string path) { return json_result(file_exists(path)); });
  // The context and the paths are taken by value, since a coroutine may still run after its
  // caller's arguments are gone.
  table.add_async<std::vector<std::string>>(
      "inspect_files", {"paths"},
      [](CommandContext, std::vector<std::string> paths) -> boost::asio::awaitable<CommandResult> {
        co_return inspected_files_to_json(inspect_paths(paths));
      });
  table.add_sync<std::string>("peer_folder_info", {"peerId"}, [](CommandContext& ctx, std::string peer_id) {
    return json_result(peer_folder_info(*ctx.state, peer_id));
  });
  table.add_sync<std::string, std::string>("ensure_peer_folder", {"peerId", "name"},
                                           [](CommandContext& ctx, std::string peer_id, std::string name) {
                                             return text_or_error(ensure_peer_folder(*ctx.state, peer_id, name));
                                           });
  table.add_sync<std::string>("delete_peer_folder", {"peerId"}, [](CommandContext& ctx, std::string peer_id) {
    return null_or_error(delete_peer_folder(*ctx.state, peer_id));
  });
  // An error answer means that the address was refused before an opener was called; how the opener
  // fares is not part of the answer.
  table.add_sync<std::string>("open_url", {"url"},
                              [deps](CommandContext&, std::string url) { return null_or_error(open_url(*deps, url)); });
  table.add_sync<std::vector<std::string>, std::string>(
      "open_images", {"paths", "start"}, [deps](CommandContext&, std::vector<std::string> paths, std::string start) {
        // open_images returns nothing, so the answer is null even when no preview folder could be
        // made.
        open_images(*deps, paths, start);
        return json_null();
      });
  // The answer comes at once, since an opener may run as long as the program
  // it started; a failing one is told to the page as "open-failed" {path}.
  table.add_sync<std::string>("open_path", {"path"}, [deps](CommandContext& ctx, std::string path) {
    // The checked opener is empty when only open_path was supplied; the path is then opened
    // without a failure callback, and no open-failed event is sent from here.
    if (deps->open_path_checked) {
      deps->open_path_checked(path, open_failure(ctx, path));
    } else {
      deps->open_path(path);
    }
    return json_null();
  });
  table.add_sync<std::string>("reveal_in_folder", {"path"}, [deps](CommandContext& ctx, std::string path) {
    // The same choice as for open_path: without the checked variant, a failure is not told to the
    // page.
    if (deps->reveal_checked) {
      deps->reveal_checked(path, open_failure(ctx, path));
    } else {
      deps->reveal(path);
    }
    return json_null();
  });
}

}  // namespace corvane
