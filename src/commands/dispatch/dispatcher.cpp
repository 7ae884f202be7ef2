/*
 * Finds a call's command by name, reads its JSON arguments and hands the outcome to the call's
 * respond function. A sync command has answered when dispatch returns; an async one answers from
 * its own task on the runtime. A true from dispatch means that the command was found, not that it
 * succeeded.
 */
#include "commands/dispatch/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace corvane {

namespace {
// No command name is shorter or longer; anything outside is answered at once.
constexpr std::size_t kMinCommandName = 8;
constexpr std::size_t kMaxCommandName = 32;

// A success is already JSON text; an error is plain text and is quoted as a JSON string first.
void answer(const CommandCall& call, const CommandResult& result) {
  if (result) {
    call.respond(true, *result);
  } else {
    std::string quoted;
    json::append_string(quoted, result.error());
    call.respond(false, quoted);
  }
}
}  // namespace

// Text that does not parse leaves doc_ empty, so optional arguments read as absent and required
// ones as missing. Only a call without argument text counts as a bytes payload.
CommandArgs::CommandArgs(std::string_view command, const std::optional<std::string>& args_json)
    : command_(command), bytes_payload_(!args_json.has_value()) {
  if (args_json) {
    auto doc = json::Document::parse(*args_json);
    if (doc) doc_.emplace(std::move(*doc));
  }
}

std::optional<json::Node> CommandArgs::find(std::string_view key) const {
  if (!doc_ || doc_->root().kind() != json::Kind::Object) return std::nullopt;
  std::optional<json::Node> found;
  // A repeated key takes its last value, as a JSON object would.
  doc_->root().each_member([&](std::string_view k, json::Node v) {
    if (k == key) found = v;
    return true;
  });
  return found;
}

bool CommandTable::contains(std::string_view name) const {
  std::string key(name);
  return sync_.contains(key) || async_.contains(key);
}

bool CommandTable::dispatch(CommandCall call, CommandContext ctx, const boost::asio::any_io_executor& runtime) const {
  if (call.name.size() < kMinCommandName || call.name.size() > kMaxCommandName) return false;
  if (auto it = sync_.find(call.name); it != sync_.end()) {
    CommandArgs args(call.name, call.args_json);
    answer(call, it->second(ctx, args));
    return true;
  }
  if (auto it = async_.find(call.name); it != async_.end()) {
    // The task keeps a reference into the table, so the table must outlive its running commands.
    const AsyncBody& body = it->second;
    boost::asio::co_spawn(
        runtime,
        [&body, call = std::move(call), ctx = std::move(ctx)]() mutable -> boost::asio::awaitable<void> {
          CommandArgs args(call.name, call.args_json);
          auto result = co_await body(std::move(ctx), std::move(args));
          answer(call, result);
        },
        boost::asio::detached);
    return true;
  }
  return false;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace corvane
