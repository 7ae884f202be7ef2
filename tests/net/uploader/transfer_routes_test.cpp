// The transfer-control routes as the other device of a transfer calls them:
// on the sending device they steer the outgoing record and its single
// upload task; on the receiving device a cancel drops the partial file.

#include "net/server/transfer/transfer_routes.hpp"

#include <gtest/gtest.h>

#include "commands/transfer/send_commands.hpp"
#include "net/client/peer_client.hpp"
#include "net/sender/outgoing.hpp"
#include "net/server/upload/session_table.hpp"
#include "net/uploader/upload_task.hpp"
#include "net/uploader/uploader_support.hpp"
#include "records/peer_requests.hpp"

namespace corvane::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::make_message;

// Calls the handlers directly with decoded requests, so no server is needed for the device under
// test. Uploads started by a resume or a retry are real and go to the scripted receiver, which
// runs on the same io_context; that context comes from the base class and is therefore ready
// before the members that use it.
struct TransferRoutesTest : ::testing::Test, corvane::testing::SenderFixture {
  corvane::testing::ScriptedReceiver receiver{io.get_executor()};
  // No session table by default: the tests of the sending side do without one, and the test that
  // needs incoming sessions puts one in.
  ServerContext sctx{&app, state, nullptr, std::make_shared<ServerHooks>()};

  // Registering the receiver's port under peer-b is what leads the uploads for that peer to it.
  TransferRoutesTest() { add_peer("peer-b", "Bob", receiver.port()); }

  ChatMessage outgoing(const std::string& id, MessageStatus status, bool with_file = true) {
    auto m = make_message(id, "peer-b", "file", status, "out");
    m.file_name = id + ".bin";
    if (with_file) m.file_path = write_file(id + ".bin", "file bytes").string();
    // The length of "file bytes", the text written above. Without a file the record still names a
    // size but has no path, which a retry has to refuse.
    m.file_size = 10;
    return store(m);
  }
  // Where the peer table has the other device (add_peer puts it there);
  // another address is an outsider naming it.
  std::string source = "127.0.0.1";
  PeerRequest from_peer() const {
    PeerRequest req;
    req.client = tcp::endpoint(boost::asio::ip::make_address(source), 50000);
    return req;
  }
  PeerResponse pause(const std::string& id, bool paused, const std::string& from = "peer-b") {
    PeerRequest req = from_peer();
    return corvane::testing::run_task(io, handle_upload_pause(sctx, req, TransferPause{id, paused, from}));
  }
  MessageAction action(const std::string& id, const std::string& from = "peer-b") {
    return MessageAction{.id = id, .from = from, .from_name = "Bob", .from_ip = "127.0.0.1", .ts = 5};
  }
  PeerResponse cancel(const std::string& id, const std::string& from = "peer-b") {
    PeerRequest req = from_peer();
    return corvane::testing::run_task(io, handle_upload_cancel(sctx, req, action(id, from)));
  }
  PeerResponse retry(const std::string& id, const std::string& from = "peer-b") {
    PeerRequest req = from_peer();
    return corvane::testing::run_task(io, handle_upload_retry(sctx, req, action(id, from)));
  }
};

TEST_F(TransferRoutesTest, PauseAndResumeSteerTheRunningTask) {
  outgoing("m-1", MessageStatus::Sending);
  // A registered control stands for a running upload task: the handler finds it by id, and the
  // test can see on it whether the pause arrived.
  auto control = state->transfers.register_send_control("m-1");
  // Storing the record may leave events behind; clearing them makes the count below that of the
  // pause alone.
  app.clear();
  EXPECT_EQ(pause("m-1", true).body, R"({"ok":true})");
  EXPECT_TRUE(control->is_paused());
  EXPECT_EQ(status("m-1"), MessageStatus::Paused);
  EXPECT_FALSE(find("m-1")->error_message);
  EXPECT_EQ(app.payloads("chat-message").size(), 1u);
  pause("m-1", false);
  EXPECT_FALSE(control->is_paused());
  EXPECT_EQ(status("m-1"), MessageStatus::Sending);

  // Requests that change nothing, all answered 200 {"ok":true}.
  store(make_message("in-1", "peer-b", "file", MessageStatus::Receiving, "in"));
  outgoing("done-1", MessageStatus::Done);
  app.clear();
  // In turn: a device that is not the record's peer, an empty sender, an incoming record that is
  // not paused by its user, a record already done, and an unknown id.
  for (auto [id, from] : std::vector<std::pair<std::string, std::string>>{
           {"m-1", "peer-c"}, {"m-1", ""}, {"in-1", "peer-b"}, {"done-1", "peer-b"}, {"nope", "peer-b"}}) {
    const auto answer = pause(id, true, from);
    EXPECT_EQ(answer.status, http::status::ok);
    EXPECT_EQ(answer.body, R"({"ok":true})");
  }
  EXPECT_FALSE(control->is_paused());
  EXPECT_EQ(status("m-1"), MessageStatus::Sending);
  EXPECT_TRUE(app.payloads("chat-message").empty());

  // A task that is writing its outcome keeps the word on the status.
  control->cancel();
  // The control is still registered but cancelled, so the pause finds a task and yet must leave
  // the record at Sending.
  pause("m-1", true);
  EXPECT_EQ(status("m-1"), MessageStatus::Sending);
  state->transfers.remove_send_control("m-1");
}

TEST_F(TransferRoutesTest, ResumeFromTheSenderEndsAPauseOfThisDevicesUser) {
  // Paused by this device's user: the sender's resume makes it receiving again.
  store(make_message("in-1", "peer-b", "file", MessageStatus::Paused, "in"));
  // The flag is what tells a pause by the user from a stall, since both leave the record at
  // Paused. The second half of the test stores the same kind of record without the flag.
  state->transfers.set_receive_paused_flag("in-1", true);
  // Another device cannot lift it, and a pause request changes nothing here.
  pause("in-1", false, "peer-c");
  pause("in-1", true);
  EXPECT_TRUE(state->transfers.is_receive_paused("in-1"));
  EXPECT_EQ(status("in-1"), MessageStatus::Paused);
  app.clear();
  EXPECT_EQ(pause("in-1", false).body, R"({"ok":true})");
  EXPECT_FALSE(state->transfers.is_receive_paused("in-1"));
  EXPECT_EQ(status("in-1"), MessageStatus::Receiving);
  // One event for the three requests: the foreign resume and the repeated pause must not announce
  // anything.
  EXPECT_EQ(app.payloads("chat-message").size(), 1u);

  // A transfer the watchdog found stalled was not paused by the user: it
  // waits for its bytes, not for a word.
  store(make_message("in-2", "peer-b", "file", MessageStatus::Paused, "in"));
  pause("in-2", false);
  EXPECT_EQ(status("in-2"), MessageStatus::Paused);
}

// The sender's pause stands at once on the receiving device, whose card would
// otherwise count on until the watchdog found the chunks stopped; the next
// chunk takes it up again as after a stall.
TEST_F(TransferRoutesTest, ThePausingSenderHoldsTheIncomingTransfer) {
  sctx.uploads = std::make_shared<UploadSessionTable>(io.get_executor());
  struct Case {
    std::string id;
    MessageStatus status;
    std::string from;
    MessageStatus after;
  };
  const std::vector<Case> cases = {
      {"moving", MessageStatus::Receiving, "peer-b", MessageStatus::Paused},
      {"other-device", MessageStatus::Receiving, "peer-c", MessageStatus::Receiving},
      {"user-paused", MessageStatus::Paused, "peer-b", MessageStatus::Paused},
  };
  for (const auto& c : cases) {
    UploadSession session;
    // 40 of 100 bytes have arrived, so each session stands in the middle of its transfer.
    session.size = 100;
    session.received = 40;
    session.message = store(make_message(c.id, "peer-b", "file", c.status, "in"));
    // Sessions are found by the message id, so the key has to match the id of the stored record.
    sctx.uploads->sessions[c.id] = session;
  }
  app.clear();
  for (const auto& c : cases) {
    EXPECT_EQ(pause(c.id, true, c.from).body, R"({"ok":true})") << c.id;
    EXPECT_EQ(status(c.id), c.after) << c.id;
    // Only the transfer the sender really paused may be marked interrupted. The one its own user
    // had paused keeps its status and gets no mark.
    EXPECT_EQ(sctx.uploads->sessions[c.id].interrupted, c.id == "moving") << c.id;
  }
  EXPECT_FALSE(find("moving")->error_message);
  EXPECT_EQ(app.payloads("chat-message").size(), 1u);
}

TEST_F(TransferRoutesTest, PauseWithoutATaskHoldsNothingAndResumeStartsOne) {
  outgoing("m-1", MessageStatus::Paused);
  // There is no control to hold and the record is already paused, so the request must neither
  // change it nor set off an upload.
  pause("m-1", true);
  EXPECT_EQ(status("m-1"), MessageStatus::Paused);
  EXPECT_TRUE(receiver.targets().empty());
  pause("m-1", false);
  ASSERT_TRUE(wait_status("m-1", MessageStatus::Done));
  // Exactly one request, as the 10-byte file goes out whole and the resume may start just one
  // task.
  EXPECT_EQ(receiver.to("/api/upload").size(), 1u);
}

TEST_F(TransferRoutesTest, CancelMarksTheTransferAndFailsTheOutgoingRecord) {
  // Another peer's message: nothing happens.
  outgoing("m-1", MessageStatus::Sending);
  cancel("m-1", "peer-c");
  EXPECT_FALSE(state->transfers.is_transfer_cancelled("m-1"));
  EXPECT_EQ(status("m-1"), MessageStatus::Sending);

  // Unknown id: marked, nothing else.
  state->transfers.set_receive_paused_flag("ghost", true);
  EXPECT_EQ(cancel("ghost").body, R"({"ok":true})");
  // The mark is set even though no record has this id, and the flag of a user's pause is taken
  // away along with it.
  EXPECT_TRUE(state->transfers.is_transfer_cancelled("ghost"));
  EXPECT_FALSE(state->transfers.is_receive_paused("ghost"));

  // An outgoing record without a task: failed at once, so it does not stand
  // as sending or paused for good.
  outgoing("m-2", MessageStatus::Paused);
  app.clear();
  cancel("m-2");
  EXPECT_EQ(status("m-2"), MessageStatus::Failed);
  EXPECT_EQ(find("m-2")->error_message, "The other device cancelled receiving");
  // The last transfer event has to agree with the stored record, so that whoever follows the
  // progress events sees the end as well.
  EXPECT_EQ(transfers("m-2").back().status, MessageStatus::Failed);
  outgoing("m-3", MessageStatus::Done);
  cancel("m-3");
  // A cancel that comes after the end must not turn a finished transfer into a failed one.
  EXPECT_EQ(status("m-3"), MessageStatus::Done);
}

TEST_F(TransferRoutesTest, CancelWakesAPausedUploadWhichEndsTheRecordFailed) {
  const fs::path path = write_file("f.bin", "bytes");
  auto sent = sender::send_files_to_peer(app, state, *sender::find_peer(state->peers, "peer-b"), path, std::nullopt,
                                         uploader::upload_spawner());
  ASSERT_TRUE(sent);
  // Set before the io_context runs again, so the task meets the pause before it sends anything;
  // that is why the receiver sees no request at all.
  ASSERT_TRUE(state->transfers.send_control_for(sent->id)->set_paused(true, "ended"));
  // Waiting for the log line makes sure that the cancel finds the task asleep at the gate and has
  // to wake it, rather than catching it before it got there.
  ASSERT_TRUE(corvane::testing::run_until(io, [&] { return !log_lines("waiting pause gate").empty(); }));
  cancel(sent->id);
  ASSERT_TRUE(wait_slots_free());
  EXPECT_EQ(status(sent->id), MessageStatus::Failed);
  // The mark is gone once the task has ended, so it cannot stop a later attempt with the same id.
  EXPECT_FALSE(state->transfers.is_transfer_cancelled(sent->id));
  EXPECT_TRUE(receiver.targets().empty());
  EXPECT_TRUE(notices().empty());
}

TEST_F(TransferRoutesTest, RetryRefusalsLeaveTheRecordAsItWas) {
  outgoing("failed-1", MessageStatus::Failed);
  outgoing("done-1", MessageStatus::Done);
  outgoing("pending-1", MessageStatus::Pending);
  outgoing("nopath-1", MessageStatus::Failed, false);
  outgoing("gone-1", MessageStatus::Failed);
  // Here the record has a path but the file is gone from disk, while nopath-1 never had a path;
  // both must give the same answer.
  fs::remove(*find("gone-1")->file_path);
  store(make_message("in-1", "peer-b", "file", MessageStatus::Failed, "in"));
  store(make_message("text-1", "peer-b", "text", MessageStatus::Failed, "out"));
  // peer-x is not added to the peer table, which makes it offline. peer-z below is added with port
  // 0, so it is known but cannot be reached yet.
  auto m = make_message("offline-1", "peer-x", "file", MessageStatus::Failed, "out");
  m.file_path = write_file("offline.bin", "x").string();
  store(m);
  m = make_message("port-1", "peer-z", "file", MessageStatus::Failed, "out");
  m.file_path = write_file("port.bin", "x").string();
  store(m);
  add_peer("peer-z", "Zed", 0);

  struct Case {
    std::string id;
    std::string from;
    http::status status;
    std::string text;
  };
  // A device that is not the record's peer gets the same answer as an unknown id. Pending is
  // refused with the same text as Done, so of the records here only the failed ones get as far as
  // the checks of file and peer.
  const std::vector<Case> cases = {
      {"nope", "peer-b", http::status::not_found, "Send task not found"},
      {"failed-1", "peer-c", http::status::not_found, "Send task not found"},
      {"in-1", "peer-b", http::status::bad_request, "This message is not a file transfer task"},
      {"text-1", "peer-b", http::status::bad_request, "This message is not a file transfer task"},
      {"done-1", "peer-b", http::status::conflict, "Transfer ended"},
      {"pending-1", "peer-b", http::status::conflict, "Transfer ended"},
      {"nopath-1", "peer-b", http::status::conflict, "File no longer exists"},
      {"gone-1", "peer-b", http::status::conflict, "File no longer exists"},
      {"offline-1", "peer-x", http::status::not_found, "The target device is offline"},
      {"port-1", "peer-z", http::status::conflict, "Peer port not ready, try again later"},
  };
  // The whole history is compared, not just the record asked for, so a side effect on any other
  // record shows too.
  const auto before = history();
  app.clear();
  for (const auto& c : cases) {
    const auto answer = retry(c.id, c.from);
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.body, c.text) << c.id;
  }
  EXPECT_EQ(history(), before);
  EXPECT_TRUE(app.all_events().empty());
  EXPECT_TRUE(receiver.targets().empty());
}

TEST_F(TransferRoutesTest, RetryStartsOneUploadAndNeverASecond) {
  // A sending record: 200 and nothing started.
  outgoing("s-1", MessageStatus::Sending);
  EXPECT_EQ(retry("s-1").body, R"({"ok":true})");
  // The record says Sending, and that alone is enough for the 200: a new control here would mean
  // that a second upload had been started.
  EXPECT_FALSE(state->transfers.send_control_for("s-1"));

  // A paused record without a task: a new one, which sends the file.
  outgoing("p-1", MessageStatus::Paused);
  // A mark left over from an earlier cancel. The retry has to clear it, or the new task would
  // count as cancelled from the start.
  state->transfers.mark_transfer_cancelled("p-1");
  app.clear();
  EXPECT_EQ(retry("p-1").status, http::status::ok);
  EXPECT_EQ(status("p-1"), MessageStatus::Sending);
  EXPECT_FALSE(state->transfers.is_transfer_cancelled("p-1"));
  ASSERT_FALSE(transfers("p-1").empty());
  // The first event comes with the full size, 10 bytes, so the progress display has its total
  // before any byte is sent.
  EXPECT_EQ(transfers("p-1")[0].status, MessageStatus::Sending);
  EXPECT_EQ(transfers("p-1")[0].size, 10u);
  ASSERT_TRUE(wait_status("p-1", MessageStatus::Done));
  EXPECT_EQ(receiver.to("/api/upload").size(), 1u);

  // A paused record whose task still waits: that task resumes, no other.
  const fs::path path = write_file("held.bin", "held bytes");
  auto sent = sender::send_files_to_peer(app, state, *sender::find_peer(state->peers, "peer-b"), path, std::nullopt,
                                         uploader::upload_spawner());
  ASSERT_TRUE(sent);
  auto control = state->transfers.send_control_for(sent->id);
  CommandContext ctx{state, &app};
  ASSERT_TRUE(commands::set_send_paused(ctx, sent->id, true));
  // Only a task that has reached the gate shows that the retry wakes it; the id in the searched
  // text keeps lines of the earlier upload from matching.
  ASSERT_TRUE(
      corvane::testing::run_until(io, [&] { return !log_lines("id=" + sent->id + " waiting pause gate").empty(); }));
  EXPECT_EQ(retry(sent->id).status, http::status::ok);
  // The same control object means the same task. A replaced one would leave the old task waiting
  // beside a new upload.
  EXPECT_EQ(state->transfers.send_control_for(sent->id), control);
  ASSERT_TRUE(wait_status(sent->id, MessageStatus::Done));
  // Two in total: one for p-1 above and one for this file.
  EXPECT_EQ(receiver.to("/api/upload").size(), 2u);
  EXPECT_EQ(log_lines("spawn id=" + sent->id).size(), 1u);
  EXPECT_TRUE(wait_slots_free());
}

TEST_F(TransferRoutesTest, RetryWaitsForATaskThatIsWritingItsOutcome) {
  outgoing("e-1", MessageStatus::Failed);
  auto ending = state->transfers.register_send_control("e-1");
  ending->cancel();
  // The ending task goes away a little later.
  boost::asio::steady_timer later(io, 150ms);
  // The timer can fire only while the io_context runs, that is, while the retry below waits for
  // its answer. The removal names the control by address, so it would spare a newer one registered
  // under the same id.
  later.async_wait(
      [&](const boost::system::error_code&) { state->transfers.remove_send_control_if("e-1", ending.get()); });
  EXPECT_EQ(retry("e-1").status, http::status::ok);
  // The test still holds the old control, so its address cannot be used again and a different
  // pointer really is a new task.
  EXPECT_NE(state->transfers.send_control_for("e-1"), ending);
  ASSERT_TRUE(wait_status("e-1", MessageStatus::Done));
}

TEST_F(TransferRoutesTest, ControlFromAnotherAddressThanThePeersChangesNothing) {
  struct Case {
    std::string name;
    MessageStatus status;
    // The helpers read `source` at the time of the call, so each case can be sent from an address
    // set just before it.
    std::function<PeerResponse(const std::string&)> send;
    http::status answer;
  };
  const std::vector<Case> cases = {
      {"pause", MessageStatus::Sending, [&](const std::string& id) { return pause(id, true); }, http::status::ok},
      {"resume", MessageStatus::Paused, [&](const std::string& id) { return pause(id, false); }, http::status::ok},
      {"cancel", MessageStatus::Sending, [&](const std::string& id) { return cancel(id); }, http::status::ok},
      {"retry", MessageStatus::Failed, [&](const std::string& id) { return retry(id); }, http::status::forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "x-" + c.name;
    outgoing(id, c.status);
    auto control = state->transfers.register_send_control(id);
    // The control has to match the record: a resume proves nothing unless there is a pause it
    // could lift.
    if (c.status == MessageStatus::Paused) (void)control->set_paused(true, "ended");
    const auto before = history();
    app.clear();
    // Only the address of the connection is foreign; the request still names peer-b, the record's
    // true peer. The retry is the one request that is openly refused, the others are answered with
    // 200 and ignored.
    source = "10.0.0.66";
    EXPECT_EQ(c.send(id).status, c.answer);
    source = "127.0.0.1";
    EXPECT_EQ(history(), before);
    EXPECT_TRUE(app.all_events().empty());
    // For the resume case the control must still be paused, for the others it must not have become
    // so.
    EXPECT_EQ(control->is_paused(), c.status == MessageStatus::Paused);
    EXPECT_FALSE(state->transfers.is_transfer_cancelled(id));
    state->transfers.remove_send_control_if(id, control.get());
  }
  EXPECT_TRUE(receiver.targets().empty());
}

// On the receiving device: the sender cancelled, so nothing of the file is
// kept and the incoming record ends failed.
TEST(TransferRoutesReceiving, CancelFromTheSenderDropsThePartialFile) {
  corvane::testing::SenderFixture sending;
  corvane::testing::RamFolder ram;
  corvane::testing::ReceiverHost rx(ram.path / "rx");
  rx.start();
  const fs::path path = ram.path / "big.bin";
  // A file of exactly the limit goes in chunks, which is what leaves a session and a partial file
  // on the receiver for the cancel to drop.
  corvane::testing::write_pattern_file(path, uploader::SINGLE_UPLOAD_LIMIT);
  const PeerInfo to = sending.add_peer(corvane::testing::ReceiverHost::kId, "Bob", rx.port());
  auto sent =
      sender::send_files_to_peer(sending.app, sending.state, to, path, std::nullopt, uploader::upload_spawner());
  ASSERT_TRUE(sent);
  // At least one full chunk has to be through before the pause, so that there is something to
  // delete.
  ASSERT_TRUE(
      corvane::testing::run_until(sending.io, [&] { return sending.sent_so_far(sent->id) >= uploader::CHUNK_SIZE; }));
  CommandContext ctx{sending.state, &sending.app};
  ASSERT_TRUE(commands::set_send_paused(ctx, sent->id, true));
  // Without an open session the checks after the cancel would hold even if the cancel did nothing.
  ASSERT_TRUE(corvane::testing::run_until(sending.io, [&] { return rx.has_session(sent->id); }));

  // The cancel request as the sending device's cancel_receive sends it.
  const net::PeerHttpClient client(net::kPeerClient);
  const MessageAction body{.id = sent->id, .from = "self-1234", .from_name = "Alice", .from_ip = "127.0.0.1", .ts = 1};
  auto answer = corvane::testing::run_task(
      sending.io, client.post_json("127.0.0.1", rx.port(), "/api/upload/cancel", write_message_action(body)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  // The record is polled because its change may come after the answer to the request.
  ASSERT_TRUE(
      corvane::testing::run_until(sending.io, [&] { return rx.message(sent->id)->status == MessageStatus::Failed; }));
  EXPECT_FALSE(rx.has_session(sent->id));
  EXPECT_TRUE(rx.files().empty());
  // The mark stays on the receiver after the session is gone.
  EXPECT_TRUE(rx.state()->transfers.is_transfer_cancelled(sent->id));

  // The sending side's paused task is stopped by the test.
  sending.state->transfers.mark_transfer_cancelled(sent->id);
  // The paused task sleeps at its gate and would not notice the mark by itself. Resuming wakes it,
  // it sees the cancel and ends, and its upload slot becomes free.
  sending.state->transfers.send_control_for(sent->id)->resume();
  ASSERT_TRUE(sending.wait_slots_free());
}

}  // namespace
}  // namespace corvane::server
