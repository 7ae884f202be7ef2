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
}  // namespace

std::optional<ContextShare> parse_share_args(std::span<const std::string> args, const fs::path& cwd) {
  ContextShare share;
  std::size_t first_path = args.size();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kShareFlag) {
      first_path = i + 1;
      break;
    }
    if (args[i] == kSharePeerFlag) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return std::nullopt;
      share.peer_id = args[i + 1];
      first_path = i + 2;
      break;
    }
  }
  for (std::size_t i = first_path; i < args.size(); ++i) {
    if (args[i].empty()) continue;
    fs::path path(args[i]);
    if (path.is_relative()) path = cwd / path;
    path = path.lexically_normal();
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) continue;
    share.paths.push_back(util::path_text(path));
  }
  if (share.paths.empty()) return std::nullopt;
  return share;
}

void emit_context_share_pick(AppState& state, EventHub& events, ContextShare share) {
  const bool ask_for_device = !share.peer_id.has_value();
  state.settings.add_pending_share(std::move(share.peer_id), std::move(share.paths));
  if (ask_for_device) events.emit("context-share-pick", "null");
}

std::optional<PendingContextShare> take_pending_share(AppState& state) {
  return state.settings.take_unaddressed_share();
}

}  // namespace corvane
