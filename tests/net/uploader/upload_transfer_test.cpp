// Whole transfers to a real receiving device on 127.0.0.1: the two sizes
// around the limit with their SHA-256, pause and resume, cancels from
// either side, and a receiver killed in the middle that is resumed later.

#include <gtest/gtest.h>

#include <set>

#include "commands/transfer/receive_commands.hpp"
#include "commands/transfer/send_commands.hpp"
#include "net/sender/outgoing.hpp"
#include "net/server/transfer/transfer_routes.hpp"
#include "net/uploader/upload_task.hpp"
#include "net/uploader/uploader_support.hpp"

namespace corvane::uploader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReceiverHost;

// The threshold is 104857600 bytes, as the sizes in the expected log lines show: a file one byte
// smaller goes in a single request, one of exactly this size goes in chunks. A change to it or to
// the chunk size must be followed in the literal numbers below.
constexpr std::uint64_t kLimit = SINGLE_UPLOAD_LIMIT;

// The sender's loop runs inside the waiting helpers, while the receiver works on threads of its
// own. Members are destroyed in reverse order, so the receiver is gone before its folder is
// removed, and both before the fixture that holds `state` and `app`.
struct TransferTest : ::testing::Test, testing::SenderFixture {
  testing::RamFolder ram;
  ReceiverHost rx{ram.path / "rx"};
  CommandContext ctx{state, &app};

  TransferTest() { rx.start(); }
  ~TransferTest() override {
    // Nothing of ours may wait on the receiver once it is gone.
    for (const auto& m : history()) {
      if (auto control = state->transfers.send_control_for(m.id)) {
        // The mark has to come before the resume: a paused task that wakes then finds itself
        // cancelled, where the other order could let it go on sending.
        state->transfers.mark_transfer_cancelled(m.id);
        control->resume();
      }
    }
    // Runs the loop until the woken tasks have given their slots back. It comes before kill(), so
    // that they end through their cancel and not through a broken connection and the probe that
    // may follow.
    wait_slots_free();
    rx.kill();
  }

  // The port is read at the time of the call, so the receiver must have been started. kill() keeps
  // the number, and a restart on it leaves the stored peer valid.
  PeerInfo receiver() { return add_peer(ReceiverHost::kId, "Bob", rx.port()); }
  // The size doubles as the seed, so files of different sizes differ from their first word on.
  fs::path source(const std::string& name, std::uint64_t size) {
    const fs::path path = ram.path / "src" / name;
    testing::write_pattern_file(path, size, size);
    return path;
  }
  ChatMessage send(const fs::path& path) {
    auto sent = sender::send_files_to_peer(app, state, receiver(), path, std::nullopt, upload_spawner());
    EXPECT_TRUE(sent) << (sent ? "" : sent.error());
    return sent ? *sent : ChatMessage{};
  }
  bool wait_sent(const std::string& id, std::uint64_t bytes) {
    return testing::run_until(
        io, [&] { return sent_so_far(id) >= bytes; }, 30s);
  }
  // The one file the receiver finished, with its SHA-256.
  std::string received_sha() {
    auto files = rx.files();
    std::erase_if(files, [](const fs::path& p) { return p.extension() == ".part"; });
    // A count other than one comes back as text such as "files: 0", which no hash can equal, so
    // the failed comparison tells what was found.
    if (files.size() != 1) return "files: " + std::to_string(files.size());
    return testing::file_sha256(files[0]);
  }
  // Reads the number after the '#' in log order and keeps repeats, so a chunk sent twice shows
  // twice: "chunk #11 ok" gives 11, as std::stoull stops at the space.
  std::vector<std::uint64_t> chunk_indexes(const std::string& id) {
    std::vector<std::uint64_t> out;
    const std::string head = "chunked id=" + id + " chunk #";
    for (const auto& line : log_lines(head)) out.push_back(std::stoull(line.substr(line.find('#') + 1)));
    return out;
  }
  bool wait_receiver_status(const std::string& id, MessageStatus status) {
    return testing::run_until(
        io, [&] { return rx.message(id) && rx.message(id)->status == status; }, 20s);
  }
};

TEST_F(TransferTest, JustBelowTheLimitGoesInOneRequest) {
  const fs::path path = source("below.bin", kLimit - 1);
  const ChatMessage m = send(path);
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done, 60s));
  EXPECT_EQ(log_lines("gate passed mode=single size=104857599").size(), 1u);
  EXPECT_TRUE(log_lines("chunked").empty());
  EXPECT_EQ(received_sha(), testing::file_sha256(path));
  ASSERT_TRUE(wait_receiver_status(m.id, MessageStatus::Done));
  EXPECT_EQ(rx.message(m.id)->file_size, kLimit - 1);
  EXPECT_EQ(find(m.id)->transferred, kLimit - 1);
}

TEST_F(TransferTest, AtTheLimitGoesInThirteenChunks) {
  const fs::path path = source("at.bin", kLimit);
  const ChatMessage m = send(path);
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done, 60s));
  // 104857600 / 8388608 is 12.5: twelve full chunks, numbered 0 to 11, and a half one. After #11
  // the count is 12 * 8388608 = 100663296, which leaves 4194304 for #12.
  EXPECT_EQ(chunk_indexes(m.id), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(log_lines("chunk #11 ok bytes=8388608 sent=100663296/104857600").size(), 1u);
  EXPECT_EQ(log_lines("chunk #12 ok bytes=4194304 sent=104857600/104857600").size(), 1u);
  EXPECT_EQ(received_sha(), testing::file_sha256(path));
  ASSERT_TRUE(wait_receiver_status(m.id, MessageStatus::Done));
  EXPECT_FALSE(rx.has_session(m.id));
}

TEST_F(TransferTest, PauseHoldsAChunkedUploadBetweenChunksAndResumeFinishesIt) {
  // 3 MiB more still make 13 chunks, the last one of 7 MiB instead of 4.
  const fs::path path = source("paused.bin", kLimit + 3 * 1024 * 1024);
  const ChatMessage m = send(path);
  ASSERT_TRUE(wait_sent(m.id, 2 * CHUNK_SIZE));
  ASSERT_TRUE(commands::set_send_paused(ctx, m.id, true));
  EXPECT_EQ(status(m.id), MessageStatus::Paused);
  // At most the chunk in flight still lands; then nothing moves.
  const auto at_pause = chunk_indexes(m.id).size();
  // Two windows: the first gives the chunk in flight time to land, the second must then show no
  // change at all.
  run_for(400ms);
  const auto held = chunk_indexes(m.id).size();
  EXPECT_LE(held, at_pause + 1);
  run_for(400ms);
  EXPECT_EQ(chunk_indexes(m.id).size(), held);
  EXPECT_EQ(state->transfers.upload_slots().available(), kUploadSlots - 1);  // a paused upload keeps its slot

  ASSERT_TRUE(commands::set_send_paused(ctx, m.id, false));
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done, 60s));
  EXPECT_EQ(chunk_indexes(m.id), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(received_sha(), testing::file_sha256(path));
}

TEST_F(TransferTest, PauseHoldsASingleRequestOpenAndResumeContinuesIt) {
  const fs::path path = source("single.bin", 24 * 1024 * 1024);
  const ChatMessage m = send(path);
  ASSERT_TRUE(wait_sent(m.id, 1024 * 1024));
  ASSERT_TRUE(commands::set_send_paused(ctx, m.id, true));
  const auto at_pause = sent_so_far(m.id);
  run_for(500ms);
  // Exact equality, unlike in the chunked test: the pause takes effect inside the body, so there
  // is no rest of a chunk to allow for.
  EXPECT_EQ(sent_so_far(m.id), at_pause);
  EXPECT_EQ(rx.message(m.id)->status, MessageStatus::Receiving);
  EXPECT_TRUE(rx.files().size() == 1 && rx.files()[0].extension() == ".part");

  ASSERT_TRUE(commands::set_send_paused(ctx, m.id, false));
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done, 60s));
  EXPECT_EQ(log_lines("single id=" + m.id + " size=").size(), 1u);  // the same request all along
  EXPECT_EQ(received_sha(), testing::file_sha256(path));
  ASSERT_TRUE(wait_receiver_status(m.id, MessageStatus::Done));
}

TEST_F(TransferTest, ACancelBySenderLeavesBothSidesWithoutTheTransfer) {
  const fs::path path = source("cancel.bin", kLimit);
  const ChatMessage m = send(path);
  ASSERT_TRUE(wait_sent(m.id, 2 * CHUNK_SIZE));
  // The front end cancels outgoing files through cancel_receive too.
  auto result = testing::run_task(io, commands::cancel_receive(ctx, m.id, ReceiverHost::kId));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(wait_slots_free());
  // A cancel by the sender removes the record from the history, so the end of the upload shows in
  // the log with cancelled=true and raises no notice.
  EXPECT_FALSE(find(m.id));
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(state->transfers.is_transfer_cancelled(m.id));  // the task consumed its mark
  EXPECT_FALSE(state->transfers.send_control_for(m.id));
  EXPECT_EQ(log_lines("failed id=" + m.id).size(), 1u);
  EXPECT_NE(log_lines("failed id=" + m.id)[0].find("cancelled=true"), std::string::npos);
  EXPECT_TRUE(log_lines("abort reason=interrupted").empty());

  // The receiver keeps neither the session nor any of the bytes.
  ASSERT_TRUE(wait_receiver_status(m.id, MessageStatus::Failed));
  EXPECT_FALSE(rx.has_session(m.id));
  EXPECT_TRUE(rx.files().empty());
}

TEST_F(TransferTest, ACancelByTheReceiverStopsTheUploadAndFailsTheRecord) {
  const ChatMessage m = send(source("theirs.bin", kLimit));
  ASSERT_TRUE(wait_sent(m.id, CHUNK_SIZE));
  // The cancel route is called directly, on a context over the sender's own state, as if the
  // receiver's request had reached this device. The session table is null, as the file concerned
  // is an outgoing one.
  server::ServerContext sctx{&app, state, nullptr, std::make_shared<server::ServerHooks>()};
  server::PeerRequest req;
  req.client = server::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 50000);
  const MessageAction body{.id = m.id, .from = ReceiverHost::kId, .from_name = "Bob", .from_ip = "127.0.0.1", .ts = 1};
  auto answer = testing::run_task(io, server::handle_upload_cancel(sctx, req, body));
  EXPECT_EQ(answer.status, server::http::status::ok);
  ASSERT_TRUE(wait_slots_free());
  EXPECT_EQ(status(m.id), MessageStatus::Failed);
  EXPECT_EQ(find(m.id)->error_message, "The other device cancelled receiving");
  EXPECT_EQ(transfers(m.id).back().status, MessageStatus::Failed);
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(state->transfers.is_transfer_cancelled(m.id));
}

TEST_F(TransferTest, AReceiverKilledMidChunkIsWaitedForAndTheResumeSendsOnlyWhatIsMissing) {
  // 110100480 bytes: 13 full chunks and one of 1 MiB, so 14 in all.
  const fs::path path = source("killed.bin", kLimit + 5 * 1024 * 1024);
  const ChatMessage m = send(path);
  ASSERT_TRUE(wait_sent(m.id, 4 * CHUNK_SIZE));
  rx.kill();

  // The chunk in flight breaks, the abort finds nobody, the probe gets no
  // answer: paused, to be resumed.
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Paused));
  EXPECT_EQ(transfers(m.id).back().status, MessageStatus::Paused);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(log_lines("abort reason=interrupted").size(), 1u);
  const std::uint64_t delivered = sent_so_far(m.id);
  // Free slots mean that the first run is over, so the resume below starts a second one. That run
  // asks the receiver again where to go on, hence the two resume lines expected.
  ASSERT_TRUE(wait_slots_free());

  // The receiving program starts again and takes up its session.
  rx.start(rx.port());
  ASSERT_TRUE(commands::set_send_paused(ctx, m.id, false));
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done, 60s));
  const auto resumes = log_lines("chunked id=" + m.id + " resume received=");
  ASSERT_EQ(resumes.size(), 2u);
  const std::string second = resumes[1];
  const std::uint64_t offset = std::stoull(second.substr(second.find("received=") + 9));
  // Sent again: at most the chunk that was in flight.
  EXPECT_GE(offset + CHUNK_SIZE, delivered);
  // The two sides may differ by one chunk either way: the receiver may have stored the chunk in
  // flight without its answer arriving, or may hold less than the sender counted.
  EXPECT_LE(offset, delivered + CHUNK_SIZE);
  EXPECT_EQ(received_sha(), testing::file_sha256(path));
  ASSERT_TRUE(wait_receiver_status(m.id, MessageStatus::Done));

  // Every chunk went once, the one at the resume point at most twice.
  const auto indexes = chunk_indexes(m.id);
  std::set<std::uint64_t> unique(indexes.begin(), indexes.end());
  EXPECT_EQ(unique.size(), 14u);
  EXPECT_LE(indexes.size(), 15u);
}

TEST_F(TransferTest, ASingleRequestBrokenByTheReceiverFailsAndARetrySendsItAgain) {
  const fs::path path = source("retry.bin", 40 * 1024 * 1024);
  const ChatMessage m = send(path);
  ASSERT_TRUE(wait_sent(m.id, 1024 * 1024));
  // Pausing first keeps the request open, so that the kill falls in the middle of the body.
  ASSERT_TRUE(commands::set_send_paused(ctx, m.id, true));
  rx.kill();
  rx.start(rx.port());
  // The port is the same, but the connection of the paused request died with the old run, so the
  // woken upload fails on it.
  ASSERT_TRUE(commands::set_send_paused(ctx, m.id, false));
  // A single request has nothing to resume: failed at once, no probe.
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Failed));
  EXPECT_EQ(notices().size(), 1u);
  ASSERT_TRUE(wait_slots_free());

  auto retried = testing::run_task(io, commands::retry_send(ctx, m.id));
  ASSERT_TRUE(retried) << retried.error();
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done, 60s));
  EXPECT_EQ(received_sha(), testing::file_sha256(path));
}

}  // namespace
}  // namespace corvane::uploader
