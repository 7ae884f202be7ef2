#pragma once

// The file manager's "send with CorVane" hand-over: `--share PATH…` (the
// front end asks for a device) or `--share-peer ID PATH…` (sent to that
// device once it is seen), on the first start or a second one.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/desktop.hpp"

namespace corvane {

struct AppState;
class EventHub;

struct ContextShare {
  std::optional<std::string> peer_id;
  std::vector<std::string> paths;  // absolute, existing when parsed

  bool operator==(const ContextShare&) const = default;
};

// `args` is a command line with the program first. Every argument after the
// first `--share` (or after `--share-peer` and its device id) is a path;
// relative ones are taken against `cwd`. Only absolute paths of existing
// regular files and folders without a line break are kept. None when there
// is no share flag or no path is kept.
std::optional<ContextShare> parse_share_args(std::span<const std::string> args, const std::filesystem::path& cwd);

// Why a start with these arguments must not hand its share over, in one
// line naming the first path that fails the checks of parse_share_args;
// none when it may (also when it shares nothing).
std::optional<std::string> refuse_share_args(std::span<const std::string> args, const std::filesystem::path& cwd);

// Adds the share's paths to the pending share (appended when it names the
// same device, else replacing it) and, when it names no device, emits
// "context-share-pick" so that the front end asks for one.
void emit_context_share_pick(AppState& state, EventHub& events, ContextShare share);

// The pending share when it names no device, taken out; a share for a named
// device stays for the sender.
std::optional<PendingContextShare> take_pending_share(AppState& state);

}  // namespace corvane
