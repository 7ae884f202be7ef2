/*
 * Deletes chat messages singly, as a list or as a batch. The three commands keep one order: refuse
 * if a record is a favourite, stop running transfers, ask the peer to remove its copies if recall
 * is set, remove the local records, emit events, and await history_changes_durable before
 * answering. Records are looked up once at the start, and the later steps work from that snapshot
 * or from the ids.
 */
#include "commands/messages/delete_commands.hpp"

#include <algorithm>

#include "common/i18n/translations.hpp"
#include "common/util/local_address.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/history/history_commit.hpp"
#include "net/client/peer_client.hpp"
#include "net/sender/outgoing.hpp"
#include "records/peer_requests.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

namespace {

CommandResult favourite_refusal() { return std::unexpected(i18n::translate("backend.commands.favoritedCannotDelete")); }

bool in_transfer(const ChatMessage& m) {
  if (m.kind != "file") return false;
  // There is no default branch, so a compiler can warn when a status is added but not placed here.
  // Pending counts as not in transfer, so such a file is not cancelled.
  switch (m.status.value()) {
    case MessageStatus::Sending:
    case MessageStatus::Receiving:
    case MessageStatus::Paused:
      return true;
    case MessageStatus::Pending:
    case MessageStatus::Done:
    case MessageStatus::Failed:
    case MessageStatus::Other:
      return false;
  }
  return false;
}

// Takes references, so it must be awaited while the caller's ctx, records and cancel are alive, as
// the three delete commands do. With an empty cancel it does nothing.
asio::awaitable<void> cancel_running(const CommandContext& ctx, const std::vector<ChatMessage>& records,
                                     const CancelTransfer& cancel) {
  if (!cancel) co_return;
  for (const auto& m : records) {
    if (!in_transfer(m)) continue;
    // Each cancellation is awaited before the next begins, so all have finished before the caller
    // removes records.
    auto ended = cancel(ctx, m.id, m.peer_id);
    co_await std::move(ended);
  }
}

std::vector<ChatMessage> records_of(const HistoryStore& history, const std::vector<std::string>& ids) {
  std::vector<ChatMessage> out;
  // Ids without a record are left out, so the result can be shorter than ids; delete_messages
  // still removes and announces the full list.
  for (const auto& id : ids) {
    if (auto m = history.find(id)) out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace

asio::awaitable<void> recall_messages(std::shared_ptr<AppState> state, std::string peer_id,
                                      std::vector<std::string> ids) {
  // An unknown peer is no error: nothing is sent, and the local deletion goes on.
  auto peer = sender::find_peer(state->peers, peer_id);
  if (!peer) co_return;
  const net::PeerHttpClient client(net::kPeerClient);
  // Requests go out one after the other, so the wait before the local deletion grows with the
  // number of ids.
  for (const auto& id : ids) {
    MessageAction body{.id = id,
                       .from = state->self_id,
                       .from_name = state->settings.nickname(),
                       .from_ip = util::detect_local_ip(),
                       .ts = util::now_millis()};
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.host = peer->ip;
    request.port = peer->port;
    request.target = "/api/message/remove";
    request.body = net::json_body(write_message_action(body));
    request.read_body = false;
    // Refused or failed recalls do not stop the local deletion.
    auto answer = co_await client.send(std::move(request));
    (void)answer;
  }
}

asio::awaitable<CommandResult> delete_message(CommandContext ctx, std::string id, std::string peer_id, bool recall,
                                              CancelTransfer cancel) {
  auto& history = *ctx.state->history;
  const auto found = history.find(id);
  // An unknown id passes this test and has nothing to cancel, but recall, removal and the event
  // still follow for it.
  if (found && found->favorited) co_return favourite_refusal();
  if (found) {
    const std::vector<ChatMessage> records(1, *found);
    co_await cancel_running(ctx, records, cancel);
  }
  if (recall) {
    std::vector<std::string> ids(1, id);
    co_await recall_messages(ctx.state, peer_id, std::move(ids));
  }
  history.remove_history_message(id);
  ctx.app->events().emit("message-removed", json::to_json(id));
  co_await history_changes_durable(history);
  co_return json_null();
}

asio::awaitable<CommandResult> delete_messages(CommandContext ctx, std::vector<std::string> ids, std::string peer_id,
                                               bool recall, CancelTransfer cancel) {
  if (ids.empty()) co_return json_null();
  auto& history = *ctx.state->history;
  const std::vector<ChatMessage> records = records_of(history, ids);
  // One favourite refuses the whole list, before a transfer is stopped or a record removed.
  if (std::any_of(records.begin(), records.end(), [](const ChatMessage& m) { return m.favorited; })) {
    co_return favourite_refusal();
  }
  co_await cancel_running(ctx, records, cancel);
  if (recall) {
    co_await recall_messages(ctx.state, peer_id, ids);
  }
  history.remove_history_messages(ids);
  ctx.app->events().emit("messages-removed", json::to_json(ids));
  co_await history_changes_durable(history);
  co_return json_null();
}

asio::awaitable<CommandResult> delete_batch(CommandContext ctx, std::string batch_id, bool recall,
                                            CancelTransfer cancel) {
  auto& history = *ctx.state->history;
  const std::vector<ChatMessage> members = history.find_batch(batch_id);
  if (members.empty()) co_return json_null();
  if (std::any_of(members.begin(), members.end(), [](const ChatMessage& m) { return m.favorited; })) {
    co_return favourite_refusal();
  }
  co_await cancel_running(ctx, members, cancel);
  std::vector<std::string> ids;
  ids.reserve(members.size());
  for (const auto& m : members) ids.push_back(m.id);
  if (recall) {
    // The first member's peer stands for the whole batch; the early return above ensures that
    // there is one.
    const std::string peer_id = members.front().peer_id;
    co_await recall_messages(ctx.state, peer_id, ids);
  }
  history.remove_history_messages(ids);
  // The single messages are announced before the batch, both after the records have been removed
  // from the history.
  ctx.app->events().emit("messages-removed", json::to_json(ids));
  ctx.app->events().emit("batch-removed", json::to_json(batch_id));
  co_await history_changes_durable(history);
  co_return json_null();
}

}  // namespace corvane::commands
