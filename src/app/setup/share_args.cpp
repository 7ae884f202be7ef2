/*
 * Turns a command line into a pending share. find_share splits the arguments and share_path checks
 * each path; parse_share_args then keeps the good paths and drops the rest, while
 * refuse_share_args stops at the first bad one and says why. emit_context_share_pick puts a parsed
 * share into the settings, from which take_pending_share removes one that names no device.
 */
#include "app/setup/share_args.hpp"

#include <system_error>

#include "common/util/text.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShareFlag = "--share";
constexpr std::string_view kSharePeerFlag = "--share-peer";

// paths is a view into the caller's arguments, so a request must not outlive them. When
// peer_missing is set, paths is empty.
struct ShareRequest {
  bool present = false;
  std::optional<std::string> peer_id;
  bool peer_missing = false;
  std::span<const std::string> paths;
};

ShareRequest find_share(std::span<const std::string> args) {
  ShareRequest out;
  // Starts at 1 to pass over the program. For {app, --share-peer, id7, a.txt} the flag is at 1,
  // peer_id becomes id7 and paths begins at index 3.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kShareFlag) {
      out.present = true;
      out.paths = args.subspan(i + 1);
      break;
    }
    if (args[i] == kSharePeerFlag) {
      out.present = true;
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        out.peer_missing = true;
        break;
      }
      out.peer_id = args[i + 1];
      // The check above ensures that i + 2 is at most args.size(), so an id with no path after it
      // gives an empty span.
      out.paths = args.subspan(i + 2);
      break;
    }
  }
  return out;
}

// The path as shared, or why it cannot be: a line break would split it in
// every list it travels in, and only files and folders can be sent.
std::expected<fs::path, std::string> share_path(const std::string& arg, const fs::path& cwd) {
  if (arg.find_first_of("\n\r") != std::string::npos) return std::unexpected("the path contains a line break");
  fs::path path(arg);
  // With cwd /home/u, ../b.txt ends up as /home/b.txt. An empty or relative cwd leaves the path
  // relative, which the next check catches.
  if (path.is_relative()) path = cwd / path;
  if (!path.is_absolute()) return std::unexpected("the path is not absolute");
  path = path.lexically_normal();
  std::error_code ec;
  // Follows symbolic links: a link to a folder passes as a folder, and a dangling one counts as
  // missing.
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return std::unexpected("no such file or folder");
  if (!fs::is_regular_file(status) && !fs::is_directory(status)) return std::unexpected("not a regular file or folder");
  return path;
}

// One line whatever the path holds.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : util::lossy_utf8(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<ContextShare> parse_share_args(std::span<const std::string> args, const fs::path& cwd) {
  const ShareRequest request = find_share(args);
  if (!request.present || request.peer_missing) return std::nullopt;
  ContextShare share;
  share.peer_id = request.peer_id;
  for (const auto& arg : request.paths) {
    if (arg.empty()) continue;
    if (auto path = share_path(arg, cwd)) share.paths.push_back(util::path_text(*path));
  }
  if (share.paths.empty()) return std::nullopt;
  return share;
}

std::optional<std::string> refuse_share_args(std::span<const std::string> args, const fs::path& cwd) {
  const ShareRequest request = find_share(args);
  if (!request.present) return std::nullopt;
  if (request.peer_missing) return "--share-peer needs a device id";
  // Empty arguments are skipped without setting this, so a share flag followed only by empty
  // strings is refused as well.
  bool any = false;
  for (const auto& arg : request.paths) {
    if (arg.empty()) continue;
    if (auto path = share_path(arg, cwd); !path) return "cannot share " + printable(arg) + ": " + path.error();
    any = true;
  }
  if (!any) return "nothing to share: no path given";
  return std::nullopt;
}

void emit_context_share_pick(AppState& state, EventHub& events, ContextShare share) {
  // Worked out before the members of share are moved away. The event comes after the store, so a
  // listener that reacts at once finds the share pending.
  const bool ask_for_device = !share.peer_id.has_value();
  state.settings.add_pending_share(std::move(share.peer_id), std::move(share.paths));
  if (ask_for_device) events.emit("context-share-pick", "null");
}

std::optional<PendingContextShare> take_pending_share(AppState& state) {
  return state.settings.take_unaddressed_share();
}

}  // namespace corvane
