// What discovery does around the table: the "peers-updated" list, the work
// of a heard peer and the pausing of a lost peer's large uploads.
#include <gtest/gtest.h>

#include "common/i18n/translations.hpp"
#include "net/discovery/discovery.hpp"
#include "records/chat_message.hpp"
#include "records/history_views.hpp"
#include "test_app.hpp"

namespace corvane::discovery {
namespace {

using corvane::testing::StateFixture;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Builds an outgoing file message that already has 3 MiB transferred and an old error text, so a
// test can tell that pausing keeps the progress and clears the error.
ChatMessage file_out(std::string id, std::string peer, std::uint64_t size,
                     MessageStatus status = MessageStatus::Sending) {
  ChatMessage m;
  m.id = std::move(id);
  m.peer_id = std::move(peer);
  m.peer_name = "Bob";
  m.direction = "out";
  m.kind = "file";
  m.file_name = "big.iso";
  m.file_size = size;
  m.status = std::move(status);
  m.transferred = 3 * kMiB;
  m.error_message = "old error";
  return m;
}

// Searches a snapshot of the history and returns a copy, or nullopt for an unknown id. A copy does
// not follow later changes, so call it again after the step under test.
std::optional<ChatMessage> stored(AppState& state, const std::string& id) {
  for (auto& m : state.history->history_snapshot())
    if (m.id == id) return m;
  return std::nullopt;
}

// The order is by bytes: "B" (0x42) comes before "a" (0x61) and "b" (0x62). Ignoring case would
// put "a" first, and the order of the ids would give b, B, a, so neither can pass by chance.
TEST(PeerEvents, PeersUpdatedListsTheTableByNickname) {
  StateFixture f;
  for (auto [id, nick] : {std::pair{"1", "b"}, {"2", "B"}, {"3", "a"}}) {
    f.state->peers.put(id, PeerInfo{.id = id, .nickname = nick, .ip = "10.0.0.1", .port = 1, .platform = "linux"});
  }
  emit_peers_updated(f.app, *f.state);
  auto payloads = f.app.payloads("peers-updated");
  ASSERT_EQ(payloads.size(), 1u);
  auto list = json::read<std::vector<PeerInfo>>(payloads[0]);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].nickname, "B");
  EXPECT_EQ((*list)[1].nickname, "a");
  EXPECT_EQ((*list)[2].nickname, "b");
}

// The two middle flags of a case set up what waits for the peer, and the last two say which hooks
// must run. A revocation needs a known port, so port 0 holds it back, while queued messages are
// flushed even then.
TEST(PeerEvents, HeardPeerGetsItsPendingWork) {
  struct Case {
    std::string name;
    std::uint16_t port;
    bool revocation_pending;
    bool message_pending;
    bool revocation_sent;
    bool flushed;
  };
  const Case cases[] = {
      {"nothing waits", 47811, false, false, false, false},
      {"revocation", 47811, true, false, true, false},
      {"revocation, port unknown", 0, true, false, false, false},
      {"queued message", 0, false, true, false, true},
      {"both", 47811, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture f;
    if (c.revocation_pending) f.state->pairing.add_pending_trust_revocation("peer-1");
    ChatMessage text;
    text.id = "m1";
    text.peer_id = "peer-1";
    text.direction = "out";
    text.kind = "text";
    // A message to the peer is stored in every case, and only its status differs. "nothing waits"
    // therefore shows that a finished message does not trigger a flush.
    text.status = c.message_pending ? MessageStatus::Pending : MessageStatus::Done;
    f.state->history->upsert_history_message(text);

    std::vector<PeerInfo> revoked, flushed;
    DiscoveryHooks hooks{.send_pending_revocation = [&](const PeerInfo& p) { revoked.push_back(p); },
                         .flush_pending_for_peer = [&](const PeerInfo& p) { flushed.push_back(p); }};
    const PeerInfo peer{.id = "peer-1", .nickname = "Bob", .ip = "10.0.0.2", .port = c.port, .platform = "linux"};
    on_peer_heard(*f.state, hooks, peer);
    EXPECT_EQ(revoked.size(), c.revocation_sent ? 1u : 0u);
    EXPECT_EQ(flushed.size(), c.flushed ? 1u : 0u);
    // The hooks must receive the peer exactly as it was heard, including a port of 0.
    for (const auto& p : revoked) EXPECT_EQ(p, peer);
    for (const auto& p : flushed) EXPECT_EQ(p, peer);
    // Empty hooks are simply skipped.
    on_peer_heard(*f.state, DiscoveryHooks{}, peer);
  }
}

// "big" and "limit" meet every condition for a pause, and each other message misses one: the size,
// the peer, a registered send control, a control that is not cancelled, or the Sending status.
// "limit" is exactly kPauseOnLossMinBytes, so that bound is inclusive.
TEST(PeerEvents, LostPeerPausesItsChunkedUploadsOnly) {
  StateFixture f;
  auto& state = *f.state;
  const ChatMessage messages[] = {
      file_out("big", "peer-1", 200 * kMiB),
      file_out("limit", "peer-1", kPauseOnLossMinBytes),
      file_out("small", "peer-1", 50 * kMiB),
      file_out("other-peer", "peer-2", 200 * kMiB),
      file_out("no-control", "peer-1", 200 * kMiB),
      file_out("cancelled", "peer-1", 200 * kMiB),
      file_out("waiting", "peer-1", 200 * kMiB, MessageStatus::Pending),
  };
  for (const auto& m : messages) {
    state.history->upsert_history_message(m);
    // Every message but "no-control" gets a control, which is why the lookups for "cancelled",
    // "big" and "limit" can be dereferenced without a check.
    if (m.id != "no-control") state.transfers.register_send_control(m.id);
  }
  // Cancelled before the peer is lost: a transfer that is already being given up must not turn
  // into a paused one.
  state.transfers.send_control_for("cancelled")->cancel();

  pause_peer_transfers(f.app, state, "peer-1");

  for (std::string id : {"big", "limit"}) {
    SCOPED_TRACE(id);
    auto m = stored(state, id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, MessageStatus::Paused);
    // Pausing removes the "old error" that file_out put there.
    EXPECT_FALSE(m->error_message);
    EXPECT_TRUE(state.transfers.send_control_for(id)->is_paused());
  }
  for (std::string id : {"small", "other-peer", "no-control", "cancelled"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(stored(state, id)->status, MessageStatus::Sending);
    // "no-control" has no control to ask, so for it only the stored status is checked.
    if (auto control = state.transfers.send_control_for(id)) {
      EXPECT_FALSE(control->is_paused());
    }
  }
  // A queued message keeps its Pending status although its size, peer and control would all allow
  // a pause.
  EXPECT_EQ(stored(state, "waiting")->status, MessageStatus::Pending);

  // chat-message, then transfer, for each paused message.
  auto events = f.app.all_events();
  // Two paused messages with two events each make four, so the five messages left alone emitted
  // nothing.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "chat-message");
  auto first = read_chat_message(events[0].payload);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "big");
  EXPECT_EQ(first->status, MessageStatus::Paused);
  EXPECT_EQ(events[1].name, "transfer");
  // Compares the whole payload, so the progress must still read 3 MiB of 200 MiB and the status
  // must already be Paused.
  EXPECT_EQ(events[1].payload, write_transfer_progress(TransferProgress{.id = "big",
                                                                        .peer_id = "peer-1",
                                                                        .direction = "out",
                                                                        .file_name = "big.iso",
                                                                        .size = 200 * kMiB,
                                                                        .transferred = 3 * kMiB,
                                                                        .status = MessageStatus::Paused}));
  EXPECT_EQ(events[2].name, "chat-message");
  EXPECT_EQ(events[3].name, "transfer");
}

}  // namespace
}  // namespace corvane::discovery
