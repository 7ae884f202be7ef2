// The send and receive-control commands against a fake peer on 127.0.0.1:
// their refusals, what they store and emit, the requests they send, and
// that a restart never runs a second upload for one message.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/transfer/receive_commands.hpp"
#include "commands/transfer/send_commands.hpp"
#include "common/i18n/translations.hpp"
#include "net/uploader/restart.hpp"
#include "net/uploader/upload_task.hpp"
#include "net/uploader/uploader_support.hpp"
#include "records/peer_requests.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::make_message;
using corvane::testing::TestAnswer;

// The base classes are built before the members, so io, state and app already exist when the fake
// peer and the context use them.
struct TransferCommandsTest : ::testing::Test, corvane::testing::SenderFixture {
  corvane::testing::ScriptedReceiver peer{io.get_executor()};
  CommandContext ctx{state, &app};

  // Only "peer-b" is known from the start and leads to the fake receiver. The tests use "peer-x"
  // for a device that is absent and "peer-z" for one with port 0.
  TransferCommandsTest() { add_peer("peer-b", "Bob", peer.port()); }

  // Drives the io context until the command has answered. Uploads it started may still be running
  // then, which is why the tests wait for a status afterwards.
  CommandResult run(boost::asio::awaitable<CommandResult> task) {
    return corvane::testing::run_task(io, std::move(task));
  }
  // Stores a file message whose record disagrees with the disk on purpose: the file has 16 bytes,
  // while the record says 4 with 2 transferred. A test can then tell whether a value came from the
  // record or from the file.
  ChatMessage file_record(const std::string& id, MessageStatus status, const std::string& direction = "out",
                          const std::string& peer_id = "peer-b") {
    auto m = make_message(id, peer_id, "file", status, direction);
    m.file_name = id + ".bin";
    m.file_path = write_file(id + ".bin", "0123456789abcdef").string();
    m.file_size = 4;
    m.transferred = 2;
    return store(m);
  }
  // On success it returns the answer in brackets, so a refusal test that unexpectedly succeeds
  // fails with a readable text instead of reading an error that is not there.
  static std::string error(const CommandResult& r) { return r ? "(ok " + *r + ")" : r.error(); }
};

TEST_F(TransferCommandsTest, SendFilesToKnownAbsentAndPortlessPeers) {
  const auto a = write_file("a.txt", "aaa").string();
  const auto b = write_file("b.txt", "bbbb").string();
  fs::create_directories(dir.path / "folder");
  // Two files with a folder and a missing path between them: the last two are skipped without
  // failing the send.
  const std::vector<std::string> paths = {a, (dir.path / "folder").string(), (dir.path / "missing").string(), b};

  // Known peer: one "sending" record per file under one new batch, emitted
  // together, each uploaded.
  auto sent = run(send_files(ctx, "peer-b", paths));
  ASSERT_TRUE(sent) << sent.error();
  auto list = nlohmann::json::parse(*sent);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["status"], "sending");
  EXPECT_EQ(list[0]["batchId"], list[1]["batchId"]);
  // Two null batch ids would pass the comparison above, so null is ruled out separately.
  EXPECT_FALSE(list[0]["batchId"].is_null());
  // One event carries both records, so the window adds them in one step.
  EXPECT_EQ(app.payloads("chat-messages").size(), 1u);
  // send_files answers before the uploads end, so each has to reach Done before the peer's
  // requests are counted.
  for (const auto& m : list) ASSERT_TRUE(wait_status(m["id"].get<std::string>(), MessageStatus::Done));
  EXPECT_EQ(peer.to("/api/upload").size(), 2u);

  // Absent peer: pending records, no upload.
  auto queued = run(send_files(ctx, "peer-x", paths));
  // An unknown peer is no error here: the records are stored to be sent later.
  ASSERT_TRUE(queued);
  auto pending = nlohmann::json::parse(*queued);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["status"], "pending");

  // Refusals store nothing.
  const auto before = history().size();
  // A known peer with port 0 is refused, whereas an unknown one above got pending records.
  add_peer("peer-z", "Zed", 0);
  EXPECT_EQ(error(run(send_files(ctx, "peer-z", paths))), "Peer port not ready, try again later");
  // A folder among files is skipped, but a list with nothing except folders leaves nothing to send
  // and is refused.
  EXPECT_EQ(error(run(send_files(ctx, "peer-b", {(dir.path / "folder").string()}))), "Only files can be sent");
  EXPECT_EQ(history().size(), before);
  // Still the two uploads of the first send: neither the queued nor the refused ones reached the
  // peer.
  EXPECT_EQ(peer.to("/api/upload").size(), 2u);
}

TEST_F(TransferCommandsTest, ALongTextTravelsAsAFile) {
  // At 2001 characters the text goes out as a file upload. The body has to equal the text exactly,
  // with nothing cut or added.
  auto sent = run(send_text(ctx, "peer-b", std::string(2001, 'x'), std::nullopt));
  ASSERT_TRUE(sent) << sent.error();
  auto m = nlohmann::json::parse(*sent);
  EXPECT_EQ(m["kind"], "file");
  ASSERT_TRUE(wait_status(m["id"].get<std::string>(), MessageStatus::Done));
  ASSERT_EQ(peer.to("/api/upload").size(), 1u);
  EXPECT_EQ(peer.to("/api/upload")[0].body, std::string(2001, 'x'));
}

TEST_F(TransferCommandsTest, RetrySendRefusalsAndUnchangedRecords) {
  file_record("done-1", MessageStatus::Done);
  file_record("paused-1", MessageStatus::Paused);
  file_record("in-1", MessageStatus::Failed, "in");
  store(make_message("text-1", "peer-b", "text", MessageStatus::Failed));
  file_record("gone-1", MessageStatus::Failed);
  // The record is stored first and its file deleted afterwards, since file_record always writes
  // one.
  fs::remove(*find("gone-1")->file_path);
  file_record("offline-1", MessageStatus::Failed, "out", "peer-x");
  add_peer("peer-z", "Zed", 0);
  file_record("port-1", MessageStatus::Failed, "out", "peer-z");
  // The snapshot and the cleared events let the end of the test show that no refusal changed a
  // record or told the window anything.
  const auto before = history();
  app.clear();

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"nope", "Send task not found"},
      {"in-1", "This message is not a file transfer task"},
      {"text-1", "This message is not a file transfer task"},
      {"gone-1", "File no longer exists"},
      {"offline-1", "The target device is offline"},
      {"port-1", "Peer port not ready, try again later"},
  };
  for (const auto& [id, text] : refusals) EXPECT_EQ(error(run(retry_send(ctx, id))), text) << id;
  // A finished or paused send is no error for a retry: the command returns the stored record as it
  // is and starts nothing.
  for (const std::string id : {"done-1", "paused-1"}) {
    auto same = run(retry_send(ctx, id));
    ASSERT_TRUE(same) << id;
    EXPECT_EQ(*same, chat_message_to_json(*find(id)));
  }
  EXPECT_EQ(history(), before);
  EXPECT_TRUE(app.all_events().empty());
}

TEST_F(TransferCommandsTest, RetrySendRestartsAFailedFileWithItsCurrentSize) {
  file_record("f-1", MessageStatus::Failed);
  // A mark left over from an earlier cancel. The retry has to clear it, so that the new upload is
  // not taken for a cancelled one.
  state->transfers.mark_transfer_cancelled("f-1");
  auto retried = run(retry_send(ctx, "f-1"));
  ASSERT_TRUE(retried) << retried.error();
  auto m = nlohmann::json::parse(*retried);
  EXPECT_EQ(m["status"], "sending");
  // The size is read from the disk again, 16 in place of the 4 in the record, because the file may
  // have changed since the first attempt.
  EXPECT_EQ(m["fileSize"], 16);
  // The progress of the record stays at 2 in the answer, yet the peer receives the whole file from
  // its first byte, as the body check below shows.
  EXPECT_EQ(m["transferred"], 2);
  EXPECT_TRUE(m["errorMessage"].is_null());
  EXPECT_FALSE(state->transfers.is_transfer_cancelled("f-1"));
  ASSERT_TRUE(wait_status("f-1", MessageStatus::Done));
  EXPECT_EQ(peer.to("/api/upload")[0].body, "0123456789abcdef");
}

TEST_F(TransferCommandsTest, RetrySendNeverStartsASecondTask) {
  // A task that still runs the id is resumed, not joined by another.
  file_record("r-1", MessageStatus::Failed);
  // The control is registered by hand with no upload behind it, so a request at the peer could
  // only come from a second task.
  auto running = state->transfers.register_send_control("r-1");
  ASSERT_TRUE(running->set_paused(true, "ended"));
  auto retried = run(retry_send(ctx, "r-1"));
  ASSERT_TRUE(retried) << retried.error();
  // The same control object is still registered. A second task would have put its own in this
  // place.
  EXPECT_EQ(state->transfers.send_control_for("r-1"), running);
  EXPECT_FALSE(running->is_paused());
  EXPECT_EQ(status("r-1"), MessageStatus::Sending);
  // Gives a task started by mistake time to reach the peer before its silence is checked.
  run_for(200ms);
  EXPECT_TRUE(peer.targets().empty());
  // No real task will do this at its end, so the test removes the control itself.
  state->transfers.remove_send_control("r-1");

  // One that is writing its outcome is waited for, then replaced.
  file_record("e-1", MessageStatus::Failed);
  auto ending = state->transfers.register_send_control("e-1");
  // A cancelled control belongs to a task on its way out. It cannot be resumed, so the retry has
  // to wait until it is gone.
  ending->cancel();
  boost::asio::steady_timer later(io, 150ms);
  // Plays the end of the old task 150 ms later, while run() drives the loop. The removal names the
  // control it means, so it leaves one that a new task has registered meanwhile.
  later.async_wait(
      [&](const boost::system::error_code&) { state->transfers.remove_send_control_if("e-1", ending.get()); });
  ASSERT_TRUE(run(retry_send(ctx, "e-1")));
  ASSERT_TRUE(wait_status("e-1", MessageStatus::Done));
  EXPECT_EQ(peer.to("/api/upload").size(), 1u);

  // Two restarts of one id at once start one task.
  file_record("twice", MessageStatus::Failed);
  auto first = run(retry_send(ctx, "twice"));
  ASSERT_TRUE(first);
  // The second restart goes straight to the uploader. The loop does not run between the two calls,
  // so the first task cannot have finished.
  uploader::RestartRequest again{.peer = *sender::find_peer(state->peers, "peer-b"),
                                 .path = *find("twice")->file_path,
                                 .record = *find("twice"),
                                 .size = 16};
  auto second = uploader::restart_upload_now(app, state, again);
  ASSERT_TRUE(second);
  // Resumed means that the running task was found and kept. The single spawn line in the log
  // confirms that no other was started.
  EXPECT_EQ(second->how, uploader::Restart::Resumed);
  ASSERT_TRUE(wait_status("twice", MessageStatus::Done));
  EXPECT_EQ(log_lines("spawn id=twice").size(), 1u);
}

TEST_F(TransferCommandsTest, CancelSendStopsAPausedUploadAndTellsThePeer) {
  // An unknown id is no error: the answer is "null" and the window is still told to remove the
  // message, so a stale row disappears.
  EXPECT_EQ(*cancel_send(ctx, "unknown"), "null");
  EXPECT_EQ(app.payloads("message-removed"), std::vector<std::string>{R"("unknown")"});

  const auto path = write_file("c.bin", "cccc");
  auto sent = sender::send_files_to_peer(app, state, *sender::find_peer(state->peers, "peer-b"), path, std::nullopt,
                                         uploader::upload_spawner());
  ASSERT_TRUE(sent);
  // The pause is set before the loop gets to run the new task, so the task stops at its gate
  // before it sends anything.
  ASSERT_TRUE(set_send_paused(ctx, sent->id, true));
  // Waits until the task is really parked. The cancel then has to wake it up, which is the case to
  // be tested.
  ASSERT_TRUE(corvane::testing::run_until(io, [&] { return !log_lines("waiting pause gate").empty(); }));
  EXPECT_EQ(*cancel_send(ctx, sent->id), "null");
  // A free slot shows that the cancelled task has ended and not just been marked.
  ASSERT_TRUE(wait_slots_free());
  EXPECT_FALSE(find(sent->id));
  // The ending task also clears its cancel mark, so nothing is left behind for this id.
  EXPECT_FALSE(state->transfers.is_transfer_cancelled(sent->id));
  EXPECT_TRUE(notices().empty());
  // cancel_send is synchronous and returns before the peer is told, so the request has to be
  // waited for.
  ASSERT_TRUE(corvane::testing::run_until(io, [&] { return !peer.to("/api/upload/cancel").empty(); }));
  auto told = read_message_action(peer.to("/api/upload/cancel")[0].body);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->id, sent->id);
  EXPECT_EQ(told->from, "self-1234");
  EXPECT_TRUE(peer.to("/api/upload").empty());
}

TEST_F(TransferCommandsTest, SetSendPausedWithAndWithoutATask) {
  file_record("done-1", MessageStatus::Done);
  file_record("in-1", MessageStatus::Paused, "in");
  EXPECT_EQ(error(set_send_paused(ctx, "nope", true)), "Send task not found");
  EXPECT_EQ(error(set_send_paused(ctx, "in-1", true)), "This message is not a file transfer task");
  // A finished transfer has nothing to resume, even though its file is still there.
  EXPECT_EQ(error(set_send_paused(ctx, "done-1", false)), "Transfer ended");

  // A task: its flag and the record follow.
  file_record("t-1", MessageStatus::Sending);
  // Only the control is registered, with no upload behind it, so the flag and the record can be
  // checked without a task changing them.
  auto control = state->transfers.register_send_control("t-1");
  app.clear();
  ASSERT_TRUE(set_send_paused(ctx, "t-1", true));
  EXPECT_TRUE(control->is_paused());
  EXPECT_EQ(status("t-1"), MessageStatus::Paused);
  EXPECT_EQ(app.payloads("chat-message").size(), 1u);
  // Once cancelled, the control can no longer be resumed, although the record still says paused.
  control->cancel();
  EXPECT_EQ(error(set_send_paused(ctx, "t-1", false)), "Transfer ended");
  state->transfers.remove_send_control("t-1");

  // No task: pausing is refused, resuming starts the upload again.
  EXPECT_EQ(error(set_send_paused(ctx, "t-1", true)), "Transfer ended");
  // With no task left, resuming a paused record starts a fresh upload. Pausing has nothing to act
  // on and is refused just above.
  ASSERT_TRUE(set_send_paused(ctx, "t-1", false));
  EXPECT_EQ(status("t-1"), MessageStatus::Sending);
  ASSERT_TRUE(wait_status("t-1", MessageStatus::Done));
  file_record("gone-1", MessageStatus::Paused);
  fs::remove(*find("gone-1")->file_path);
  EXPECT_EQ(error(set_send_paused(ctx, "gone-1", false)), "File no longer exists");
  // A failed resume leaves the record paused, so the user can try again once the file is back.
  EXPECT_EQ(status("gone-1"), MessageStatus::Paused);
}

TEST_F(TransferCommandsTest, RetryReceiveAsksTheSenderAndWaitsForItsYes) {
  file_record("in-1", MessageStatus::Failed, "in");
  file_record("in-2", MessageStatus::Receiving, "in");
  file_record("out-1", MessageStatus::Failed);
  EXPECT_EQ(error(run(retry_receive(ctx, "nope"))), "Send task not found");
  EXPECT_EQ(error(run(retry_receive(ctx, "out-1"))), "This message is not a file transfer task");
  EXPECT_EQ(error(run(retry_receive(ctx, "in-2"))), "Transfer ended");
  // The three refusals above are decided from the record alone, before the sender is asked.
  EXPECT_TRUE(peer.targets().empty());

  // The peer is reachable but says no, which must give a different error from an offline device
  // and leave the record failed.
  peer.script["/api/upload/retry"] = [](const corvane::testing::RecordedRequest&) {
    return TestAnswer::status_only(404, "Send task not found");
  };
  EXPECT_EQ(error(run(retry_receive(ctx, "in-1"))), i18n::translate("backend.commands.retryRejected"));
  EXPECT_EQ(status("in-1"), MessageStatus::Failed);
  // Adding the same id again moves the known peer to a port where nobody listens. To the user this
  // is the same as an unknown peer, so both give one error.
  add_peer("peer-b", "Bob", corvane::testing::closed_port());
  EXPECT_EQ(error(run(retry_receive(ctx, "in-1"))), "The target device is offline");
  remove_peer("peer-b");
  EXPECT_EQ(error(run(retry_receive(ctx, "in-1"))), "The target device is offline");
  add_peer("peer-b", "Bob", 0);
  EXPECT_EQ(error(run(retry_receive(ctx, "in-1"))), "Peer port not ready, try again later");

  add_peer("peer-b", "Bob", peer.port());
  // Without a script the fake peer accepts, so from here on the request succeeds.
  peer.script.clear();
  // An old cancel mark must be gone after the sender's yes, or the file it sends again would count
  // as cancelled.
  state->transfers.mark_transfer_cancelled("in-1");
  app.clear();
  auto accepted = run(retry_receive(ctx, "in-1"));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(nlohmann::json::parse(*accepted)["status"], "receiving");
  EXPECT_FALSE(state->transfers.is_transfer_cancelled("in-1"));
  // A value here means the receive is being timed, so a sender that agrees but sends nothing can
  // be noticed.
  EXPECT_TRUE(state->transfers.receive_idle_time("in-1"));
  const auto t = transfers("in-1");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].direction, "in");
  // Size and progress come from the record, 4 and 2, and not from the 16 bytes on disk: only the
  // sender knows the full size of an incoming file.
  EXPECT_EQ(t[0].size, 4u);
  EXPECT_EQ(t[0].transferred, 2u);
  EXPECT_EQ(t[0].status, MessageStatus::Receiving);
  // The rejected attempt was recorded too, so the last request is the accepted one.
  auto body = read_message_action(peer.to("/api/upload/retry").back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->id, "in-1");
  EXPECT_EQ(body->from, "self-1234");
  EXPECT_EQ(body->from_name, "Alice");
  EXPECT_GT(body->ts, 0);
}

TEST_F(TransferCommandsTest, SetReceivePausedTellsTheSenderOrPutsTheMarkBack) {
  file_record("in-1", MessageStatus::Receiving, "in");
  file_record("in-done", MessageStatus::Done, "in");
  file_record("out-1", MessageStatus::Sending);
  EXPECT_EQ(error(run(set_receive_paused(ctx, "out-1", true))), "This message is not a file transfer task");
  EXPECT_EQ(error(run(set_receive_paused(ctx, "in-done", true))), "Transfer ended");

  add_peer("peer-b", "Bob", corvane::testing::closed_port());
  EXPECT_EQ(error(run(set_receive_paused(ctx, "in-1", true))), "Cannot notify the other device");
  // The pause mark is taken back when the sender cannot be told. Otherwise this side would show a
  // pause while the sender went on.
  EXPECT_FALSE(state->transfers.is_receive_paused("in-1"));
  EXPECT_EQ(status("in-1"), MessageStatus::Receiving);
  remove_peer("peer-b");
  EXPECT_EQ(error(run(set_receive_paused(ctx, "in-1", true))), "Cannot notify the other device");

  add_peer("peer-b", "Bob", peer.port());
  ASSERT_TRUE(run(set_receive_paused(ctx, "in-1", true)));
  EXPECT_TRUE(state->transfers.is_receive_paused("in-1"));
  EXPECT_EQ(status("in-1"), MessageStatus::Paused);
  auto body = read_transfer_pause(peer.to("/api/upload/pause").back().body);
  ASSERT_TRUE(body);
  // The sender learns the id, the new state and who asks. Resuming uses the same command with
  // false.
  EXPECT_EQ(*body, (TransferPause{"in-1", true, "self-1234"}));
  ASSERT_TRUE(run(set_receive_paused(ctx, "in-1", false)));
  EXPECT_FALSE(state->transfers.is_receive_paused("in-1"));
  EXPECT_EQ(status("in-1"), MessageStatus::Receiving);

  // A peer that answers with an error counts like one that cannot be reached: the mark is put back
  // here too.
  peer.script["/api/upload/pause"] = [](const corvane::testing::RecordedRequest&) {
    return TestAnswer::status_only(500);
  };
  EXPECT_EQ(error(run(set_receive_paused(ctx, "in-1", true))), "Cannot notify the other device");
  EXPECT_FALSE(state->transfers.is_receive_paused("in-1"));
}

TEST_F(TransferCommandsTest, CancelReceiveRemovesBothRecordsAndNeverFailsOnThePeer) {
  file_record("in-1", MessageStatus::Receiving, "in");
  // A file message can have a companion record with "-notice" after its id, which has to go
  // together with it.
  store(make_message("in-1-notice", "peer-b"));
  std::vector<std::string> dropped;
  // Stands in for the code that drops a half-received upload and only notes the id. The list is
  // captured by reference and outlives the coroutine, because run() finishes it first.
  DropIncomingUpload drop = [&](std::string id) -> boost::asio::awaitable<void> {
    dropped.push_back(id);
    co_return;
  };
  app.clear();
  // The peer is absent: nothing is sent, everything else happens.
  ASSERT_EQ(*run(cancel_receive(ctx, "in-1", "peer-x", drop)), "null");
  EXPECT_TRUE(state->transfers.is_transfer_cancelled("in-1"));
  EXPECT_FALSE(find("in-1"));
  EXPECT_FALSE(find("in-1-notice"));
  // The order is fixed: first the file message, then its notice.
  EXPECT_EQ(app.payloads("message-removed"), (std::vector<std::string>{R"("in-1")", R"("in-1-notice")"}));
  // The peer id is the one given to the command, not the "peer-b" of the record. Name and sizes
  // are empty, and only the id and the failed status tell the window which transfer ended.
  EXPECT_EQ(
      app.payloads("transfer"),
      std::vector<std::string>{
          R"({"id":"in-1","peerId":"peer-x","direction":"in","fileName":"","size":0,"transferred":0,"status":"failed"})"});
  EXPECT_EQ(dropped, std::vector<std::string>{"in-1"});
  EXPECT_TRUE(peer.targets().empty());

  // A peer that refuses changes nothing of that.
  peer.script["/api/upload/cancel"] = [](const corvane::testing::RecordedRequest&) {
    return TestAnswer::status_only(500);
  };
  file_record("in-2", MessageStatus::Paused, "in");
  // Called without a drop callback, which is optional. The peer's 500 must neither turn the answer
  // into an error nor keep the record.
  ASSERT_EQ(*run(cancel_receive(ctx, "in-2", "peer-b")), "null");
  EXPECT_FALSE(find("in-2"));
  auto body = read_message_action(peer.to("/api/upload/cancel").back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->id, "in-2");
}

TEST_F(TransferCommandsTest, CancelReceiveOfAPausedOutgoingFileEndsItsTask) {
  const auto path = write_file("o.bin", "oooo");
  auto sent = sender::send_files_to_peer(app, state, *sender::find_peer(state->peers, "peer-b"), path, std::nullopt,
                                         uploader::upload_spawner());
  ASSERT_TRUE(sent);
  // The upload is parked before its first byte, as in the cancel_send test, but it is ended
  // through the receive command this time.
  ASSERT_TRUE(set_send_paused(ctx, sent->id, true));
  ASSERT_TRUE(corvane::testing::run_until(io, [&] { return !log_lines("waiting pause gate").empty(); }));
  ASSERT_TRUE(run(cancel_receive(ctx, sent->id, "peer-b")));
  // Without the wake-up the paused task would keep its slot for good.
  ASSERT_TRUE(wait_slots_free(2s));
  EXPECT_FALSE(find(sent->id));
  EXPECT_TRUE(peer.to("/api/upload").empty());
  // The peer is told once that the file is cancelled, although it never received any of it.
  EXPECT_EQ(peer.to("/api/upload/cancel").size(), 1u);
}

// The bodies take the dispatcher's arguments as the command table lists them.
TEST(TransferCommandTable, BodiesFitTheirTableEntries) {
  // Most of the check happens at compile time: an entry builds only if the body accepts the listed
  // argument types after the context. A changed signature stops the build here.
  CommandTable table;
  table.add_async<std::string, std::string, std::optional<bool>>("send_text", {"peerId", "text", "rich"}, send_text);
  table.add_async<std::string, std::vector<std::string>>("send_files", {"peerId", "paths"}, send_files);
  table.add_async<std::string>("retry_send", {"id"}, retry_send);
  table.add_sync<std::string>("cancel_send", {"id"}, cancel_send);
  table.add_sync<std::string, bool>("set_send_paused", {"id", "paused"}, set_send_paused);
  table.add_async<std::string>("retry_receive", {"id"}, retry_receive);
  table.add_async<std::string, bool>("set_receive_paused", {"id", "paused"}, set_receive_paused);
  // cancel_receive can also take a drop callback, which the table does not supply. The lambda
  // fixes the two arguments that come from the window.
  table.add_async<std::string, std::string>(
      "cancel_receive", {"id", "peerId"},
      [](CommandContext ctx, std::string id, std::string peer_id) { return cancel_receive(ctx, id, peer_id); });
  EXPECT_EQ(table.size(), 8u);
}

}  // namespace
}  // namespace corvane::commands
