// The upload task and both clients against fake receivers that record
// every request: the wire form, the outcomes and what the task records.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "common/i18n/translations.hpp"
#include "net/sender/outgoing.hpp"
#include "net/uploader/chunked_upload.hpp"
#include "net/uploader/single_upload.hpp"
#include "net/uploader/upload_task.hpp"
#include "net/uploader/uploader_support.hpp"
#include "records/upload.hpp"

namespace corvane::uploader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::json_answer;
using testing::RecordedRequest;
using testing::ScriptedReceiver;
using testing::TestAnswer;

// The smallest size that goes in chunks: 104857600 bytes, which is 12.5 times the chunk size of
// 8388608. The index 12 and the 4194304 bytes of the last chunk in the tests below come from this.
constexpr std::uint64_t kLimit = SINGLE_UPLOAD_LIMIT;

// Lists the names in the order they were sent and in lower case, as HTTP takes no account of case
// in them. Host and Connection are left out: they belong to the connection, not to the upload's
// own form.
std::vector<std::string> header_names(const RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "host" && lower != "connection") out.push_back(lower);
  }
  return out;
}

// The fake peer serves on the sender's own loop, so scripts run inside the waits, on the test's
// thread. They can therefore touch `state` and the test's locals without a lock. It also means
// that nothing goes out between send() and the next wait; several tests use that moment to set an
// id or to change the file.
struct UploaderTest : ::testing::Test, testing::SenderFixture {
  ScriptedReceiver receiver{io.get_executor()};
  testing::RamFolder ram;

  PeerInfo peer() { return add_peer("peer-b", "Bob", receiver.server.port()); }
  ChatMessage send(const PeerInfo& to, const fs::path& path) {
    auto sent = sender::send_files_to_peer(app, state, to, path, std::nullopt, upload_spawner());
    EXPECT_TRUE(sent) << (sent ? "" : sent.error());
    return sent ? *sent : ChatMessage{};
  }
  // A sparse file: big, but no time or memory to write.
  fs::path sparse(const std::string& name, std::uint64_t size) {
    const fs::path path = ram.path / name;
    std::ofstream(path, std::ios::binary).close();
    // The stream closed above has created the file, which resize_file needs. The added bytes read
    // as zeros, so the tests on sparse files check sizes, headers and order, not content.
    fs::resize_file(path, size);
    return path;
  }
  // What a chunked run sends when the receiver already holds all but the
  // last chunk of a 100 MiB file.
  void hold_all_but_last_chunk() {
    // 100663296 is 12 * 8388608, so the run goes on at chunk 12 and sends 4194304 bytes in place
    // of 100 MiB.
    receiver.script["/api/upload/init"] = [](const RecordedRequest&) {
      return json_answer(R"({"expectedIndex":12,"ok":true,"received":100663296,"uploadId":"u"})");
    };
  }
};

TEST(UploadHelpers, ChunkCount) {
  // Rounded up: 12.5 chunks count as 13, exactly 12 stay 12, and one more byte makes 13. An empty
  // file has none.
  EXPECT_EQ(chunk_count(kLimit), 13u);
  EXPECT_EQ(chunk_count(12 * CHUNK_SIZE), 12u);
  EXPECT_EQ(chunk_count(12 * CHUNK_SIZE + 1), 13u);
  EXPECT_EQ(chunk_count(0), 0u);

  i18n::ensure_translations_loaded();
  // The text compared below is the English one, so the language is set here whatever was chosen
  // before.
  i18n::process_translations().set_english(true);
  net::HttpError error{net::HttpStage::Connect, false, "cannot connect to 1.2.3.4:5", {"refused", "deeper"}};
  EXPECT_EQ(describe_request_error("backend.sender.chunkUploadInterrupted", error),
            "Chunk upload interrupted: cannot connect to 1.2.3.4:5: refused: deeper");
}

TEST(UploadHelpers, ResumePointFromTheInitAnswer) {
  struct Case {
    std::string body;
    std::uint64_t offset;
    std::uint32_t index;
  };
  const std::uint64_t size = kLimit;
  // `received` counts when it is a whole number that is not negative, and is cut to the file's
  // size; otherwise the offset is 0. `expectedIndex` is taken when it is a whole number that fits
  // in 32 bits without a sign; otherwise the index is the offset divided by the chunk size,
  // rounded down. So 25165824 / 8388608 gives 3, and 999999999999 is cut to 104857600 and gives
  // 12.
  const std::vector<Case> cases = {
      {R"({"received":16777216,"expectedIndex":2})", 16777216, 2},
      {R"({"received":25165824})", 25165824, 3},
      {R"({"received":25165824,"expectedIndex":-1})", 25165824, 3},
      {R"({"received":25165824,"expectedIndex":4294967296})", 25165824, 3},
      {R"({"received":25165824,"expectedIndex":2.5})", 25165824, 3},
      {R"({"received":25165824,"expectedIndex":"2"})", 25165824, 3},
      {R"({"received":25165824,"expectedIndex":4294967295})", 25165824, 4294967295u},
      {R"({"received":999999999999})", size, 12},
      {R"({"received":-5})", 0, 0},
      {R"({"received":1.5e7})", 0, 0},
      {R"({"ok":true})", 0, 0},
      {R"([1,2])", 0, 0},
  };
  // 4294967295 is taken as it stands although it does not fit the offset: the two fields are not
  // checked against each other. One more, 4294967296, no longer fits in 32 bits and falls back to
  // 3.
  for (const auto& c : cases) {
    auto point = read_resume_point(c.body, size);
    ASSERT_TRUE(point) << c.body;
    EXPECT_EQ(point->offset, c.offset) << c.body;
    EXPECT_EQ(point->next_index, c.index) << c.body;
  }
  // Text that is not JSON gives no resume point at all, whereas valid JSON without the fields,
  // even an array, means a start from zero.
  EXPECT_FALSE(read_resume_point("not json", size));
  EXPECT_FALSE(read_resume_point("", size));
}

TEST_F(UploaderTest, SingleRequestWireFormProgressAndLog) {
  // A space and a character of three UTF-8 bytes show the escaping in the header:
  // "Alice%20%E6%9D%8E". The metadata header carries the same name and has to give it back
  // unescaped.
  state->settings.set_nickname("Alice 李");
  const fs::path path = ram.path / "report 1.txt";
  testing::write_pattern_file(path, 2'500'000);
  const ChatMessage m = send(peer(), path);
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done));

  const auto requests = receiver.to("/api/upload");
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  const std::vector<std::string> names = {"x-lan-meta",    "x-message-id",      "x-sender-code",
                                          "x-sender-name", "x-sender-platform", "x-file-name",
                                          "x-file-size",   "x-mime-type",       "content-type"};
  auto sent_names = header_names(r);
  // Content-Length is removed because its place in the order is not checked; its value is, below.
  // The other names have to match in order too.
  std::erase(sent_names, "content-length");
  EXPECT_EQ(sent_names, names);
  EXPECT_EQ(r.header("content-length"), "2500000");
  EXPECT_EQ(r.header("x-message-id"), m.id);
  EXPECT_EQ(r.header("x-sender-code"), "self-1234");
  EXPECT_EQ(r.header("x-sender-name"), "Alice%20%E6%9D%8E");
  EXPECT_EQ(r.header("x-sender-platform"), "windows");
  EXPECT_EQ(r.header("x-file-name"), "report%201.txt");
  EXPECT_EQ(r.header("x-file-size"), "2500000");
  EXPECT_EQ(r.header("x-mime-type"), "application/octet-stream");
  EXPECT_EQ(r.header("content-type"), "application/octet-stream");
  auto meta = read_upload_meta_header(*r.header("x-lan-meta"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, m.id);
  EXPECT_EQ(meta->file_name, "report 1.txt");
  EXPECT_EQ(meta->size, 2'500'000u);
  EXPECT_EQ(meta->from, "self-1234");
  EXPECT_EQ(meta->from_name, "Alice 李");
  EXPECT_FALSE(meta->from_ip.empty());
  EXPECT_EQ(meta->ts, m.ts);
  EXPECT_FALSE(meta->batch_id);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(r.body == bytes);

  // Every read fills the buffer: progress at each full MiB and at the end.
  std::vector<std::pair<std::uint64_t, StoredStatus>> progress;
  for (const auto& t : transfers(m.id)) progress.emplace_back(t.transferred, t.status);
  // 1048576 and 2097152 are the full MiB, 2500000 comes with the short last read. That count
  // appears twice: once as progress, once with the final status.
  const std::vector<std::pair<std::uint64_t, StoredStatus>> expected = {{0, MessageStatus::Sending},
                                                                        {1048576, MessageStatus::Sending},
                                                                        {2097152, MessageStatus::Sending},
                                                                        {2500000, MessageStatus::Sending},
                                                                        {2500000, MessageStatus::Done}};
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(find(m.id)->transferred, 2'500'000u);

  const std::string port = std::to_string(receiver.server.port());
  const std::vector<std::string> log = {
      "[upload] spawn id=" + m.id + " file=report 1.txt size=2500000 path=" + path.string(),
      "[upload] id=" + m.id + " waiting pause gate",
      "[upload] id=" + m.id + " gate passed mode=single size=2500000",
      "[upload] single id=" + m.id + " size=2500000 -> http://127.0.0.1:" + port + "/api/upload",
      "[upload] single id=" + m.id + " resp=200 OK",
      "[upload] done id=" + m.id + " file=report 1.txt size=2500000",
  };
  EXPECT_EQ(upload_log(), log);
  // Done can be seen before the task has let go of its slot. Once the slot is free the task is
  // through, and its control must be gone as well.
  EXPECT_TRUE(wait_slots_free());
  EXPECT_FALSE(state->transfers.send_control_for(m.id));
}

TEST_F(UploaderTest, EmptyFileSendsAnEmptyBodyAndEndsDone) {
  const fs::path path = ram.path / "empty.bin";
  std::ofstream(path).close();
  const ChatMessage m = send(peer(), path);
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done));
  const auto requests = receiver.to("/api/upload");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_TRUE(requests[0].body.empty());
  std::vector<std::string> statuses;
  for (const auto& t : transfers(m.id))
    statuses.push_back(std::string(t.status.text()) + ":" + std::to_string(t.transferred));
  // An empty file has no read that brings bytes, so no progress is reported between the start and
  // the end.
  EXPECT_EQ(statuses, (std::vector<std::string>{"sending:0", "done:0"}));
}

TEST_F(UploaderTest, FailedSingleRequestsEndFailedAtOnceWithoutProbe) {
  struct Case {
    std::string name;
    std::function<TestAnswer(const RecordedRequest&)> answer;
    bool closed_port;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"a.bin", [](const RecordedRequest&) { return TestAnswer::status_only(507); }, false,
       "The other device failed to receive: 507 Insufficient Storage"},
      {"b.bin", [](const RecordedRequest&) { return TestAnswer::close(); }, false, "Upload interrupted: "},
      {"c.bin", nullptr, true, "Upload interrupted: cannot connect to 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    app.clear();
    // The third case has no script: its peer is a port nobody listens on, so the fake receiver is
    // not reached.
    if (c.answer) receiver.script["/api/upload"] = c.answer;
    const fs::path path = write_file(c.name, "some bytes");
    const PeerInfo to = c.closed_port ? add_peer("peer-b", "Bob", testing::closed_port()) : peer();
    const ChatMessage m = send(to, path);
    ASSERT_TRUE(wait_status(m.id, MessageStatus::Failed)) << c.name;
    ASSERT_EQ(notices().size(), 1u) << c.name;
    const std::string prefix = "Failed to send \"" + c.name + "\": " + c.error_start;
    EXPECT_EQ(notices()[0].substr(0, prefix.size()), prefix) << notices()[0];
    EXPECT_FALSE(find(m.id)->error_message);
    // No "transfer" follows a failure.
    EXPECT_EQ(transfers(m.id).back().status, MessageStatus::Sending) << c.name;
    EXPECT_EQ(log_lines("failed id=" + m.id + " file=" + c.name + " cancelled=false paused=false err=").size(), 1u);
  }
  // The probe of /api/info decides between paused and failed. That choice concerns chunked
  // uploads; a single request has no resume point to wait for.
  EXPECT_TRUE(receiver.to("/api/info").empty());
}

TEST_F(UploaderTest, ChunkedWireFormFromAResumePoint) {
  hold_all_but_last_chunk();
  receiver.script["/api/upload/complete"] = [](const RecordedRequest&) {
    return json_answer(R"({"ok":true,"path":"/x/big.bin"})");
  };
  const fs::path path = sparse("big file.bin", kLimit);
  const ChatMessage m = send(peer(), path);
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done));

  EXPECT_EQ(receiver.targets(),
            (std::vector<std::string>{"POST /api/upload/init", "POST /api/upload/chunk", "POST /api/upload/complete"}));
  const auto init = receiver.to("/api/upload/init")[0];
  EXPECT_EQ(init.header("content-type"), "application/json");
  auto meta = read_upload_meta(init.body);
  ASSERT_TRUE(meta) << init.body;
  EXPECT_EQ(meta->id, m.id);
  EXPECT_EQ(meta->size, kLimit);
  EXPECT_EQ(meta->file_name, "big file.bin");
  // Writing the parsed metadata out again must give the same bytes, which also fixes the order of
  // the fields and the spacing, beyond the values checked above.
  EXPECT_EQ(init.body, upload_meta_to_json(*meta));

  const auto chunk = receiver.to("/api/upload/chunk")[0];
  auto names = header_names(chunk);
  // The file's id goes out under three names and the chunk index under two; the checks below hold
  // them to the same values.
  const std::vector<std::string> expected_names = {
      "content-length", "x-lan-upload-id",   "x-lan-chunk-index", "x-file-id",    "x-file-name",
      "x-total-size",   "x-chunk-index",     "x-total-chunks",    "x-message-id", "x-sender-code",
      "x-sender-name",  "x-sender-platform", "content-type"};
  std::erase(names, "content-length");
  auto without_length = expected_names;
  std::erase(without_length, "content-length");
  EXPECT_EQ(names, without_length);
  EXPECT_EQ(chunk.header("content-length"), "4194304");
  EXPECT_EQ(chunk.body.size(), 4194304u);
  EXPECT_EQ(chunk.header("x-lan-upload-id"), m.id);
  EXPECT_EQ(chunk.header("x-file-id"), m.id);
  EXPECT_EQ(chunk.header("x-message-id"), m.id);
  EXPECT_EQ(chunk.header("x-lan-chunk-index"), "12");
  EXPECT_EQ(chunk.header("x-chunk-index"), "12");
  EXPECT_EQ(chunk.header("x-total-chunks"), "13");
  EXPECT_EQ(chunk.header("x-total-size"), "104857600");
  EXPECT_EQ(chunk.header("x-file-name"), "big%20file.bin");
  EXPECT_EQ(chunk.header("x-sender-code"), "self-1234");
  EXPECT_EQ(chunk.header("x-sender-name"), "Alice");
  EXPECT_EQ(chunk.header("x-sender-platform"), "windows");
  EXPECT_EQ(chunk.header("content-type"), "application/octet-stream");
  const auto complete = receiver.to("/api/upload/complete")[0];
  EXPECT_EQ(complete.header("x-lan-upload-id"), m.id);
  EXPECT_TRUE(complete.body.empty());

  std::vector<std::string> progress;
  for (const auto& t : transfers(m.id))
    progress.push_back(std::string(t.status.text()) + ":" + std::to_string(t.transferred));
  // The resume point is reported before a byte of the file goes out, so the count jumps from 0 to
  // 100663296 at once.
  EXPECT_EQ(progress,
            (std::vector<std::string>{"sending:0", "sending:100663296", "sending:104857600", "done:104857600"}));
  EXPECT_EQ(log_lines("resume received=100663296 expected_index=12").size(), 1u);
  EXPECT_EQ(log_lines("seek file to 100663296").size(), 1u);
  EXPECT_EQ(log_lines("chunk #12 ok bytes=4194304 sent=104857600/104857600").size(), 1u);
  EXPECT_EQ(log_lines("complete resp=200 OK").size(), 1u);
  EXPECT_EQ(log_lines("/init resp=200 OK in ").size(), 1u);
  EXPECT_EQ(log_lines("total_chunks=13").size(), 1u);
}

TEST_F(UploaderTest, ChunkedRunsFromTheReceiversCount) {
  // Two chunks held: the run seeks, reports at once and sends 2 to 12.
  receiver.script["/api/upload/init"] = [](const RecordedRequest&) {
    // 16777216 is two chunks, so chunks 0 and 1 are not sent again.
    return json_answer(R"({"received":16777216,"expectedIndex":2})");
  };
  const ChatMessage m = send(peer(), sparse("f.bin", kLimit));
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done));
  std::vector<std::string> indexes;
  for (const auto& r : receiver.to("/api/upload/chunk")) indexes.push_back(*r.header("x-lan-chunk-index"));
  EXPECT_EQ(indexes, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
  EXPECT_EQ(transfers(m.id).at(1).transferred, 16777216u);

  // The receiver holds everything (or claims more): complete follows init.
  for (const char* body : {R"({"received":104857600,"expectedIndex":13})", R"({"received":204857600})"}) {
    // `body` is captured by value: it is the loop's variable, and the script stays in place after
    // the turn has ended.
    receiver.script["/api/upload/init"] = [body](const RecordedRequest&) { return json_answer(body); };
    // The fake receiver keeps the requests of earlier sends; the count marks where those of this
    // one begin.
    const auto before = receiver.server.request_count();
    // The second answer claims more than the file has. It is cut to 104857600, so the run ends
    // like the first, without a chunk.
    const ChatMessage again = send(peer(), sparse("g.bin", kLimit));
    ASSERT_TRUE(wait_status(again.id, MessageStatus::Done));
    auto all = receiver.targets();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"POST /api/upload/init", "POST /api/upload/complete"}))
        << body;
  }
}

TEST_F(UploaderTest, RefusedChunkAbortsProbesAndFails) {
  hold_all_but_last_chunk();
  receiver.script["/api/upload/chunk"] = [](const RecordedRequest&) {
    return TestAnswer::status_only(409, "Chunk order error");
  };
  const ChatMessage m = send(peer(), sparse("f.bin", kLimit));
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Failed));
  // The abort goes out before the probe. The fake peer answers /api/info, which shows that it is
  // there, so its refusal ends the upload as failed.
  EXPECT_EQ(receiver.targets(), (std::vector<std::string>{"POST /api/upload/init", "POST /api/upload/chunk",
                                                          "POST /api/upload/abort", "GET /api/info"}));
  const auto abort = receiver.to("/api/upload/abort")[0];
  EXPECT_EQ(abort.header("x-lan-upload-id"), m.id);
  EXPECT_EQ(abort.header("x-lan-reason"), "interrupted");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0], "Failed to send \"f.bin\": Chunk upload failed: 409 Conflict");
  // No "transfer" follows a failure.
  EXPECT_EQ(transfers(m.id).back().status, MessageStatus::Sending);
  EXPECT_TRUE(wait_slots_free());
}

TEST_F(UploaderTest, ChunkedFailureIsPausedWhenThePeerIsGoneAndFailedWhenItAnswers) {
  using Answer = std::function<TestAnswer(const RecordedRequest&)>;
  const Answer gone = [](const RecordedRequest&) { return TestAnswer::close(); };
  // An HTTP answer to the probe, even a 404, shows that the peer is there.
  const Answer refused = [](const RecordedRequest&) { return TestAnswer::status_only(404); };
  // Bytes missing at the receiver: its refusal of complete is final.
  const Answer short_of_bytes = [](const RecordedRequest&) { return TestAnswer::status_only(409, "interrupted"); };
  struct Case {
    std::string stage;
    Answer at_stage;
    Answer info;
    MessageStatus outcome;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"/api/upload/chunk", gone, gone, MessageStatus::Paused, ""},
      {"/api/upload/chunk", gone, refused, MessageStatus::Failed,
       "Failed to send \"f.bin\": Chunk upload interrupted: "},
      {"/api/upload/complete", gone, gone, MessageStatus::Paused, ""},
      {"/api/upload/complete", short_of_bytes, refused, MessageStatus::Failed,
       "Failed to send \"f.bin\": The other device failed to confirm: 409 Conflict"},
  };
  for (const auto& c : cases) {
    // Without this, a case at the complete stage would still meet the dropped chunk of the case
    // before.
    receiver.script.clear();
    hold_all_but_last_chunk();
    receiver.script[c.stage] = c.at_stage;
    receiver.script["/api/info"] = c.info;
    app.clear();
    const ChatMessage m = send(peer(), sparse("f.bin", kLimit));
    ASSERT_TRUE(wait_status(m.id, c.outcome)) << c.stage << " " << c.outcome;
    EXPECT_EQ(receiver.to("/api/upload/abort").back().header("x-lan-upload-id"), m.id);
    if (c.outcome == MessageStatus::Paused) {
      // Kept resumable: a "transfer" with what the history holds, no notice.
      EXPECT_TRUE(notices().empty());
      const auto last = transfers(m.id).back();
      EXPECT_EQ(last.status, MessageStatus::Paused);
      // The event must not claim more than the record holds: the history is written less often
      // than progress is reported, so the two could differ.
      EXPECT_EQ(last.transferred, find(m.id)->transferred);
    } else {
      ASSERT_EQ(notices().size(), 1u);
      EXPECT_EQ(notices()[0].substr(0, c.notice.size()), c.notice);
      EXPECT_NE(transfers(m.id).back().status, MessageStatus::Done);
    }
    EXPECT_TRUE(wait_slots_free());
  }
}

// A lost link pauses the upload while its chunk request still hangs; the
// user resumes once the link is back, and only then does the old request
// fail. That failure must not end the transfer: it goes on from the
// receiver's resume point.
TEST_F(UploaderTest, AChunkThatFailsAfterAPauseAndResumeIsSentAgain) {
  hold_all_but_last_chunk();
  // Filled in after send() returns. The script takes it by reference and first runs in the wait
  // below, by which time it is set.
  std::string id;
  int chunks = 0;
  receiver.script["/api/upload/chunk"] = [&](const RecordedRequest&) {
    // `chunks` tells the first request from the repeat. The first pauses and resumes the upload
    // while its own request is still open, and then drops the connection; the second is accepted.
    if (++chunks > 1) return TestAnswer::ok();
    auto control = state->transfers.send_control_for(id);
    EXPECT_TRUE(control && control->set_paused(true, "ended"));
    EXPECT_TRUE(control && control->set_paused(false, "ended"));
    return TestAnswer::close();
  };
  const ChatMessage m = send(peer(), sparse("f.bin", kLimit));
  id = m.id;
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Done));
  EXPECT_EQ(chunks, 2);
  // The repeat starts with a new init, so the receiver's count decides where it goes on.
  EXPECT_EQ(receiver.to("/api/upload/init").size(), 2u);
  // The failed request dates from before the resume, so the run goes round again without asking
  // whether the peer is there.
  EXPECT_TRUE(receiver.to("/api/info").empty());
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(wait_slots_free());
}

TEST_F(UploaderTest, ACancelThatComesWhileThePeerIsProbedWinsOverTheProbe) {
  struct Case {
    std::string who;
    TestAnswer info;  // what the probe would have found: failed or paused
  };
  // Without the cancel, a 404 would end in Failed and a dropped connection in Paused. Both are
  // tried with a cancel from either side, so that neither answer can win over it.
  const std::vector<Case> cases = {
      {"sender", TestAnswer::status_only(404)},
      {"sender", TestAnswer::close()},
      {"receiver", TestAnswer::status_only(404)},
      {"receiver", TestAnswer::close()},
  };
  for (const auto& c : cases) {
    receiver.script.clear();
    hold_all_but_last_chunk();
    receiver.script["/api/upload/chunk"] = [](const RecordedRequest&) { return TestAnswer::close(); };
    std::string id;
    int probes = 0;
    receiver.script["/api/info"] = [&](const RecordedRequest&) {
      ++probes;
      // What cancel_send and the cancel route do, arriving mid-probe.
      if (c.who == "receiver") state->transfers.note_peer_cancel(id);
      // Both kinds of cancel set the mark. The note set before it tells a cancel by the peer,
      // which keeps the record as failed, from one by the user, which removes the record.
      state->transfers.mark_transfer_cancelled(id);
      if (c.who == "sender") state->history->remove_history_message(id);
      return c.info;
    };
    app.clear();
    const ChatMessage m = send(peer(), sparse("f.bin", kLimit));
    id = m.id;
    // A status cannot be waited for here, as the sender's cancel leaves no record; the task's log
    // line serves both kinds.
    ASSERT_TRUE(testing::run_until(io, [&] { return !log_lines("failed id=" + m.id).empty(); })) << c.who;
    ASSERT_TRUE(wait_slots_free()) << c.who;
    EXPECT_EQ(probes, 1) << c.who;
    if (c.who == "sender") {
      // Removed by the user's cancel, and it stays removed.
      EXPECT_FALSE(find(m.id)) << c.info.status;
    } else {
      ASSERT_TRUE(find(m.id));
      EXPECT_EQ(find(m.id)->status, MessageStatus::Failed);
      EXPECT_EQ(find(m.id)->error_message, cancelled_text());
      EXPECT_EQ(transfers(m.id).back().status, MessageStatus::Failed);
      // False here means that the task has already used the note up. Left behind, it could make a
      // later cancel of the same id look like one by the peer.
      EXPECT_FALSE(state->transfers.take_peer_cancel(m.id));
    }
    EXPECT_TRUE(notices().empty()) << c.who;
    EXPECT_FALSE(state->transfers.is_transfer_cancelled(m.id));
  }
}

TEST_F(UploaderTest, AFileThatChangesSizeFailsBeforeItsLastByteGoesOut) {
  // Single request, shrunk and grown after the record was made: the body
  // breaks off before it is complete, so the receiver stores nothing.
  for (const std::uint64_t now_size : {std::uint64_t{300'000}, std::uint64_t{500'001}}) {
    const fs::path path = ram.path / ("s" + std::to_string(now_size));
    testing::write_pattern_file(path, 500'000);
    const ChatMessage m = send(peer(), path);
    // The record already holds 500000 bytes, but nothing has gone out, as the loop runs in the
    // wait below. The change is therefore in place before the upload gets to its end.
    testing::write_pattern_file(path, now_size);
    ASSERT_TRUE(wait_status(m.id, MessageStatus::Failed)) << now_size;
    EXPECT_NE(notices().back().find("the file changed while it was sent"), std::string::npos) << notices().back();
  }
  // The requests announced 500000 bytes, and a body that breaks off short of that does not become
  // a recorded request.
  EXPECT_TRUE(receiver.to("/api/upload").empty());

  // Chunked, grown by a byte: the last chunk is never sent, nor complete.
  hold_all_but_last_chunk();
  const fs::path big = sparse("grows.bin", kLimit);
  const ChatMessage m = send(peer(), big);
  // One byte more is enough: 104857601 found against 104857600 expected. Since twelve chunks are
  // held, chunk 12 would be the first to go out, and the check stops the run before it.
  fs::resize_file(big, kLimit + 1);
  ASSERT_TRUE(wait_status(m.id, MessageStatus::Failed));
  EXPECT_EQ(receiver.targets(),
            (std::vector<std::string>{"POST /api/upload/init", "POST /api/upload/abort", "GET /api/info"}));
  EXPECT_NE(notices().back().find("Failed to read file: the file changed while it was sent: 104857600 bytes "
                                  "expected, 104857601 found"),
            std::string::npos)
      << notices().back();

  // Chunked, shrunk: the same, before the short chunk.
  const auto before = receiver.server.request_count();
  const fs::path small = sparse("shrinks.bin", kLimit);
  const ChatMessage s = send(peer(), small);
  // Ten bytes less would leave 4194294 for the last chunk instead of 4194304.
  fs::resize_file(small, kLimit - 10);
  ASSERT_TRUE(wait_status(s.id, MessageStatus::Failed));
  auto all = receiver.targets();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<std::string>{"POST /api/upload/init", "POST /api/upload/abort", "GET /api/info"}));
}

TEST_F(UploaderTest, InitFailuresEndTheRunWithoutAbort) {
  struct Case {
    std::function<TestAnswer(const RecordedRequest&)> init;
    std::string notice;
  };
  // One refusal by status, and one answer of 200 whose body cannot be read. The second must not be
  // taken for a start from zero.
  const std::vector<Case> cases = {
      {[](const RecordedRequest&) { return TestAnswer::status_only(400, "Invalid size"); },
       "The other device refused to receive: 400 Bad Request"},
      {[](const RecordedRequest&) { return TestAnswer::status_only(200, "not json"); },
       "Failed to parse resume info: "},
  };
  for (const auto& c : cases) {
    receiver.script["/api/upload/init"] = c.init;
    app.clear();
    const auto before = receiver.server.request_count();
    const ChatMessage m = send(peer(), sparse("f.bin", kLimit));
    // The peer answers the probe, so the record fails.
    ASSERT_TRUE(wait_status(m.id, MessageStatus::Failed));
    ASSERT_EQ(notices().size(), 1u);
    const std::string prefix = "Failed to send \"f.bin\": " + c.notice;
    EXPECT_EQ(notices()[0].substr(0, prefix.size()), prefix);
    // No resume point was agreed on, and no abort is sent; the probe runs all the same.
    auto all = receiver.targets();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"POST /api/upload/init", "GET /api/info"}));
  }
}

TEST_F(UploaderTest, SixFilesAtOnceNeverHaveMoreThanFourInFlight) {
  // Requests stay open until the test lets them go, so the number that has arrived shows how many
  // uploads are at work.
  testing::GatedReceiver gated;
  const PeerInfo to = add_peer("peer-b", "Bob", gated.port());
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(write_file("f" + std::to_string(i) + ".bin", "bytes").string());
  auto sent = sender::send_file_batch(app, state, to, paths, std::string("batch-1"), upload_spawner());
  ASSERT_TRUE(sent);
  ASSERT_TRUE(testing::run_until(io, [&] { return gated.arrived() == 4; }));
  // A fifth request would need a moment to arrive, so the count is checked again after the loop
  // has run on.
  run_for(300ms);
  EXPECT_EQ(gated.arrived(), 4u);
  EXPECT_EQ(state->transfers.upload_slots().available(), 0u);

  // The waiting ones take the slots that come free, in the order they asked.
  gated.release(1);
  ASSERT_TRUE(testing::run_until(io, [&] { return gated.arrived() == 5; }));
  run_for(100ms);
  EXPECT_EQ(gated.arrived(), 5u);
  gated.release(1);
  ASSERT_TRUE(testing::run_until(io, [&] { return gated.arrived() == 6; }));
  gated.release_all();
  for (const auto& m : *sent) ASSERT_TRUE(wait_status(m.id, MessageStatus::Done));
  EXPECT_EQ(gated.most_in_flight(), 4u);
  const auto requests = gated.requests();
  // The first four start together and may arrive in any order, so their names are not checked. The
  // fifth and sixth came one by one, and their order shows that slots go to whoever asked first.
  EXPECT_EQ(requests[4].header("x-file-name"), "f4.bin");
  EXPECT_EQ(requests[5].header("x-file-name"), "f5.bin");
  EXPECT_TRUE(wait_slots_free());
}

TEST_F(UploaderTest, GateCancelAndPauseBeforeTheSlotComesFree) {
  testing::GatedReceiver gated;
  const PeerInfo to = add_peer("peer-b", "Bob", gated.port());
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(write_file("busy" + std::to_string(i), "x").string());
  auto busy = sender::send_file_batch(app, state, to, paths, std::nullopt, upload_spawner());
  ASSERT_TRUE(busy);
  ASSERT_TRUE(testing::run_until(io, [&] { return gated.arrived() == 4; }));

  // Waiting for a slot: one is cancelled, one is paused.
  const ChatMessage cancelled = send(to, write_file("cancelled.bin", "c"));
  const ChatMessage paused = send(to, write_file("paused.bin", "p"));
  // Just the mark, without removing the record as a cancel by the user does, so that the record
  // can show below whether the task touched it.
  state->transfers.mark_transfer_cancelled(cancelled.id);
  // The pause is set while the upload still waits for a slot; it has to hold at the gate once the
  // upload has one.
  ASSERT_TRUE(state->transfers.send_control_for(paused.id)->set_paused(true, "ended"));
  // Whatever send() has published is dropped, so that events found below come from the tasks.
  app.clear();
  // Two busy uploads end, and their slots go to the two files that wait.
  gated.release(2);
  ASSERT_TRUE(
      testing::run_until(io, [&] { return !log_lines("id=" + cancelled.id + " cancelled before start").empty(); }));
  ASSERT_TRUE(testing::run_until(io, [&] { return !log_lines("id=" + paused.id + " waiting pause gate").empty(); }));
  run_for(300ms);
  // The cancelled one left the record and the events alone and consumed its mark.
  EXPECT_EQ(status(cancelled.id), MessageStatus::Sending);
  EXPECT_FALSE(state->transfers.is_transfer_cancelled(cancelled.id));
  EXPECT_TRUE(transfers(cancelled.id).empty());
  for (const auto& payload : app.payloads("chat-message")) EXPECT_EQ(payload.find(cancelled.id), std::string::npos);
  // The paused one holds its slot and sends nothing until resumed.
  EXPECT_EQ(gated.arrived(), 4u);
  // Of the 4 slots, two are with the busy uploads still open and one with the paused file; the
  // cancelled one has given its slot back.
  EXPECT_EQ(state->transfers.upload_slots().available(), 1u);
  state->transfers.send_control_for(paused.id)->resume();
  ASSERT_TRUE(testing::run_until(io, [&] { return gated.arrived() == 5; }));
  gated.release_all();
  ASSERT_TRUE(wait_status(paused.id, MessageStatus::Done));
  EXPECT_EQ(gated.requests()[4].header("x-file-name"), "paused.bin");
  EXPECT_TRUE(wait_slots_free());
}

TEST_F(UploaderTest, ATaskThatLostItsControlOrItsRecordEndsSilently) {
  testing::GatedReceiver gated;
  const PeerInfo to = add_peer("peer-b", "Bob", gated.port());
  // The gate is open from the start, so a request sent by mistake would not hang, and it would be
  // counted in arrived().
  gated.release_all();

  // A newer task took the id: the old one writes nothing and leaves the
  // newer control in place.
  const ChatMessage old = send(to, write_file("old.bin", "o"));
  auto old_control = state->transfers.send_control_for(old.id);
  // Paused before the loop has run, so the task stops at the gate, ahead of its first request.
  ASSERT_TRUE(old_control->set_paused(true, "ended"));
  ASSERT_TRUE(testing::run_until(io, [&] { return !log_lines("id=" + old.id + " waiting pause gate").empty(); }));
  // Replaces the control under this id, as a newer task would. The old task still waits on its own
  // control, and finds on waking that the registered one is another.
  auto newer = state->transfers.register_send_control(old.id);
  old_control->resume();
  ASSERT_TRUE(testing::run_until(io, [&] { return !log_lines("id=" + old.id + " cancelled before start").empty(); }));
  EXPECT_TRUE(wait_slots_free());
  EXPECT_EQ(state->transfers.send_control_for(old.id), newer);
  EXPECT_EQ(status(old.id), MessageStatus::Sending);
  EXPECT_EQ(gated.arrived(), 0u);
  state->transfers.remove_send_control(old.id);

  // A paused upload whose record is deleted gives its slot back and does
  // not bring the record back.
  const ChatMessage gone = send(to, write_file("gone.bin", "g"));
  ASSERT_TRUE(state->transfers.send_control_for(gone.id)->set_paused(true, "ended"));
  // Shows that the task has taken its slot. Without this step the wait for free slots below could
  // pass before the task had even started.
  ASSERT_TRUE(testing::run_until(io, [&] { return state->transfers.upload_slots().available() == kUploadSlots - 1; }));
  state->history->remove_history_message(gone.id);
  // Nobody resumes this upload: the task has to notice by itself, while paused, that its record is
  // gone, and within eight seconds.
  ASSERT_TRUE(wait_slots_free(std::chrono::seconds(8)));
  EXPECT_FALSE(find(gone.id));
  EXPECT_FALSE(state->transfers.send_control_for(gone.id));
  EXPECT_EQ(gated.arrived(), 0u);
}

TEST_F(UploaderTest, ProgressReachesTheFrontEndAlwaysAndTheHistoryAtMostEveryInterval) {
  ChatMessage m = testing::make_message("p-1", "peer-b", "file", MessageStatus::Sending);
  m.file_size = 100;
  store(m);
  auto progress = [&](std::uint64_t n) {
    return TransferProgress{.id = "p-1",
                            .peer_id = "peer-b",
                            .direction = "out",
                            .file_name = "",
                            .size = 100,
                            .transferred = n,
                            .status = MessageStatus::Sending};
  };
  emit_upload_progress(app, *state, progress(10));
  emit_upload_progress(app, *state, progress(20));
  emit_upload_progress(app, *state, progress(30));
  EXPECT_EQ(app.payloads("transfer").size(), 3u);
  // The history stays at the first value: 20 and 30 came within the interval after 10 was written,
  // so they reached the front end alone.
  EXPECT_EQ(find("p-1")->transferred, 10u);
  // Forgets when this id was last written, so that 40 goes into the history at once, without the
  // interval having to pass.
  state->transfers.clear_progress_throttle("p-1");
  emit_upload_progress(app, *state, progress(40));
  EXPECT_EQ(find("p-1")->transferred, 40u);
  state->transfers.clear_progress_throttle("p-1");
}

}  // namespace
}  // namespace corvane::uploader
