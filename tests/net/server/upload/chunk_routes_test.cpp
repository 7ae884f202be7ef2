/*
 * Runs the chunked upload handlers in one process and compares their answers with what they leave
 * behind: files on disk, the session table, the history and the emitted events. The usual path is
 * init, which opens a session with a partial file and a JSON session file, then chunks with rising
 * indexes, then complete, which leaves the file under its final name. Restarts are played with
 * f.restart_table(), after which an upload has to come back from its session file, through
 * resume_upload_sessions or through the sender's next request. Events pile up until take_events()
 * hands them over, so a test takes them before the step whose events it wants to compare.
 */
#include "net/server/upload/chunk_routes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "common/i18n/translations.hpp"
#include "net/server/upload/partial_files.hpp"
#include "net/server/upload/upload_sessions.hpp"
#include "upload_support.hpp"

namespace corvane::server::testing {
namespace {

// Expected texts go through the same lookup as the handlers' answers, so no comparison is tied to
// the wording of one language.
std::string tr(std::string_view key) { return i18n::translate(key); }

// GoogleTest builds a new object for each test, so the tests can reuse ids such as m-1 without
// meeting each other's sessions.
class ChunkedReceive : public ::testing::Test {
 protected:
  Fixture f;

  // The size is only what the sender announces; nothing here ties it to the bytes a test sends
  // later.
  static UploadMeta meta(std::string id, std::string name, std::uint64_t size) {
    return alice_meta(std::move(id), std::move(name), size);
  }
  // The folder joins the sender's name with the tail of its code: "Alice" and "dev-A1B2C3" give
  // "Alice-A1B2C3".
  fs::path sender_dir() const { return f.recv() / "Alice-A1B2C3"; }

  // The handler takes the metadata as an argument, so the request itself carries no headers.
  PeerResponse init(const UploadMeta& m) {
    PeerRequest req = make_request("/api/upload/init", {});
    return f.run(handle_upload_init(f.ctx(), req, m));
  }
  // The body can live in this frame because f.run returns the finished answer. Tests that need an
  // undeclared length or a broken body build their own and call send_chunk.
  PeerResponse chunk(const std::string& id, std::string index, std::string bytes, Headers extra = {}) {
    MemoryBody body(std::move(bytes));
    return send_chunk(id, std::move(index), body, std::move(extra));
  }
  PeerResponse send_chunk(const std::string& id, std::string index, BodyReader& body, Headers extra = {}) {
    Headers h = std::move(extra);
    // An empty id or index is still put in the list, which is how the tests send an empty value. A
    // test that wants no header at all has to build the request itself.
    h.list.insert(h.list.begin(), {{"x-lan-upload-id", id}, {"x-lan-chunk-index", std::move(index)}});
    // The request holds a pointer to the body, so the body has to outlive the run below.
    PeerRequest req = make_request("/api/upload/chunk", h, &body);
    return f.run(handle_upload_chunk(f.ctx(), req));
  }
  PeerResponse complete(const std::string& id) {
    PeerRequest req = make_request("/api/upload/complete", {{{"x-lan-upload-id", id}}});
    return f.run(handle_upload_complete(f.ctx(), req));
  }
  // Without a reason the header is left out altogether, which is the plain abort.
  PeerResponse abort(const std::string& id, std::optional<std::string> reason) {
    Headers h{{{"x-lan-upload-id", id}}};
    if (reason) h.list.push_back({"x-lan-reason", *reason});
    PeerRequest req = make_request("/api/upload/abort", h);
    return f.run(handle_upload_abort(f.ctx(), req));
  }
  // UINT64_MAX stands for "no regular file", so a missing partial can't pass for an empty one. The
  // session has to be in the table, since its path is read straight from it.
  std::uint64_t partial_length(const std::string& id) {
    return regular_file_length(fs::path(f.session(id)->temp_path)).value_or(UINT64_MAX);
  }
};

// 2500 bytes go as 1000 + 1000 + 500, so the received count runs 1000, 2000, 2500 and the last
// chunk may be shorter than the others.
TEST_F(ChunkedReceive, ChunksInOrderThenComplete) {
  const std::string data = pattern(2500);
  auto opened = init(meta("m-1", "report.bin", 2500));
  EXPECT_EQ(opened.status, http::status::ok);
  // Bodies are compared as text; this works because nlohmann::json writes the keys of an object in
  // sorted order.
  EXPECT_EQ(opened.body, R"({"expectedIndex":0,"ok":true,"received":0,"uploadId":"m-1"})");
  EXPECT_EQ(f.attention_calls, 1);
  EXPECT_EQ(f.session("m-1")->temp_path, (sender_dir() / "report.bin.part").string());
  EXPECT_TRUE(fs::exists(f.uploads() / "m-1.json"));

  EXPECT_EQ(chunk("m-1", "0", data.substr(0, 1000)).body, R"({"ok":true,"received":1000,"size":2500})");
  EXPECT_EQ(chunk("m-1", "1", data.substr(1000, 1000)).body, R"({"ok":true,"received":2000,"size":2500})");
  EXPECT_EQ(chunk("m-1", "2", data.substr(2000)).body, R"({"ok":true,"received":2500,"size":2500})");
  // This is the index awaited next, not the last one taken: after 0, 1 and 2 it is 3.
  EXPECT_EQ(f.session("m-1")->expected_index, 3u);
  auto saved = load_upload_session_file(f.uploads() / "m-1.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->received, 2500u);
  // Drops the events of init and the chunks, so the three counted below belong to complete alone.
  f.app.take_events();

  auto done = complete("m-1");
  const fs::path final_path = sender_dir() / "report.bin";
  EXPECT_EQ(done.status, http::status::ok);
  EXPECT_EQ(done.body, nlohmann::json({{"ok", true}, {"path", final_path.string()}}).dump());
  EXPECT_EQ(read_file(final_path), data);
  // The full listing also shows that the partial file is gone and not merely copied.
  EXPECT_EQ(files_below(f.recv()), std::vector<std::string>{"Alice-A1B2C3/report.bin"});
  EXPECT_FALSE(fs::exists(f.uploads() / "m-1.json"));
  EXPECT_FALSE(f.session("m-1"));
  const auto m = f.message("m-1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, MessageStatus::Done);
  EXPECT_EQ(m->file_path, final_path.string());
  EXPECT_EQ(m->file_size, 2500u);
  const auto events = f.app.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "chat-message");
  EXPECT_EQ(events[1].name, "transfer");
  EXPECT_EQ(field(events[1].payload, "status"), R"("done")");
  EXPECT_EQ(events[2].name, "notice");

  // A repeated complete finds the file received.
  auto again = complete("m-1");
  EXPECT_EQ(again.status, http::status::ok);
  EXPECT_EQ(again.body, R"({"ok":true})");
}

// After chunks 0 to 2 the session awaits 3. A lower index is answered as a duplicate with success,
// so a sender may repeat a chunk whose answer it lost; a higher one is a conflict, because taking
// it would leave a gap.
TEST_F(ChunkedReceive, ChunkOrderRules) {
  const std::string data = pattern(5000);
  init(meta("m-1", "a.bin", 5000));
  chunk("m-1", "0", data.substr(0, 1000));
  chunk("m-1", "1", data.substr(1000, 1000));
  chunk("m-1", "2", data.substr(2000, 1000));

  // The repeat carries other bytes than the first chunk 1, so if it were written anywhere the
  // content comparison at the end would show it.
  auto dup = chunk("m-1", "1", pattern(1000, 9));
  EXPECT_EQ(dup.status, http::status::ok);
  EXPECT_EQ(dup.body, R"({"duplicate":true,"ok":true,"received":3000,"size":5000})");
  EXPECT_EQ(partial_length("m-1"), 3000u);

  auto ahead = chunk("m-1", "5", data.substr(3000, 1000));
  EXPECT_EQ(ahead.status, http::status::conflict);
  EXPECT_EQ(ahead.body,
            i18n::translate_with_params("backend.server.chunkOrderError", {{"expected", "3"}, {"actual", "5"}}));

  // A missing index counts as 0: a duplicate by now.
  EXPECT_EQ(chunk("m-1", "", "zz").body, R"({"duplicate":true,"ok":true,"received":3000,"size":5000})");
  EXPECT_EQ(f.session("m-1")->expected_index, 3u);
  EXPECT_EQ(read_file(f.session("m-1")->temp_path), data.substr(0, 3000));
}

// The session stands at 1000 of 2500 bytes and awaits index 1. The cases run one after another on
// this same session, so each also depends on the ones before it having left no trace.
TEST_F(ChunkedReceive, RefusedChunksChangeNothing) {
  const std::string data = pattern(2500);
  init(meta("m-1", "a.bin", 2500));
  chunk("m-1", "0", data.substr(0, 1000));

  struct Case {
    std::string what;
    // A function rather than a finished answer, so that the request goes out inside the loop and
    // the state can be checked right after it.
    std::function<PeerResponse()> send;
    http::status status;
    std::string body;
  };
  std::vector<Case> cases = {
      {"no id header",
       [&] {
         MemoryBody body("x");
         PeerRequest req = make_request("/api/upload/chunk", {{{"x-lan-chunk-index", "1"}}}, &body);
         return f.run(handle_upload_chunk(f.ctx(), req));
       },
       http::status::bad_request, tr("backend.server.missingUploadId")},
      {"empty body", [&] { return chunk("m-1", "1", ""); }, http::status::bad_request, tr("backend.server.chunkEmpty")},
      {"empty body without a length",
       [&] {
         MemoryBody body("", false);
         return send_chunk("m-1", "1", body);
       },
       http::status::bad_request, tr("backend.server.chunkEmpty")},
      {"one byte past the size", [&] { return chunk("m-1", "1", pattern(1501)); }, http::status::bad_request,
       tr("backend.server.chunkExceedsFile")},
      {"past the size without a length",
       [&] {
         // With no declared length the excess shows only while the body is read: 1000 + 1501 is
         // 2501, one past 2500. The partial file must still measure 1000 afterwards.
         MemoryBody body(pattern(1501), false, 700);
         return send_chunk("m-1", "1", body);
       },
       http::status::bad_request, tr("backend.server.chunkExceedsFile")},
      {"longer than any chunk may be",
       [&] {
         MemoryBody body("x");
         // Only the declared length is too large; a single byte is there. Such a chunk would
         // exceed the file as well, so the 413 answer shows that the limit for one chunk is
         // checked before the file's size.
         body.declare(kMaxChunkBytes + 1);
         return send_chunk("m-1", "1", body);
       },
       http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded"},
      {"body breaks off",
       [&] {
         MemoryBody body(data.substr(1000, 1000), true, 100);
         // The connection breaks after 600 of 1000 bytes. These must not stay in the partial file,
         // or the repeated chunk would land behind them.
         body.fail_after(600);
         return send_chunk("m-1", "1", body);
       },
       http::status::internal_server_error,
       i18n::translate_with_params("backend.server.receiveDataFailed",
                                   {{"err", make_error_code(boost::system::errc::connection_reset).message()}})},
      {"unknown id", [&] { return chunk("m-9", "0", "abc"); }, http::status::not_found,
       tr("backend.server.uploadSessionMissing")},
  };
  // An index that is no number would otherwise count as 0 and land at the start.
  for (std::string index : {"x", "1x", "-1", "4294967296", "1.0"}) {
    // The index is captured by value because the function runs after this loop has ended.
    // 4294967296 is 2 to the power 32, which would turn into 0 if it were cut to 32 bits.
    cases.push_back({"index " + index, [this, index] { return chunk("m-1", index, "abc"); }, http::status::bad_request,
                     "invalid chunk index"});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = c.send();
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(f.session("m-1")->received, 1000u);
    EXPECT_EQ(f.session("m-1")->expected_index, 1u);
    EXPECT_EQ(partial_length("m-1"), 1000u);
  }
  // The chunk with the unknown id opened no session of its own.
  EXPECT_EQ(f.table->sessions.size(), 1u);
  // The broken chunk can simply come again.
  EXPECT_EQ(chunk("m-1", "1", data.substr(1000, 1000)).status, http::status::ok);
  EXPECT_EQ(read_file(f.session("m-1")->temp_path), data.substr(0, 2000));
}

// The headers describe a complete file, which is enough to open a session without init, but only
// when x-message-id equals the upload id. Here one id is empty and the other differs from "other",
// so no session, message or file may appear.
TEST_F(ChunkedReceive, ChunkWithEmptyOrForeignIdOpensNothing) {
  const Headers described{{{"x-message-id", "other"},
                           {"x-file-name", "a.bin"},
                           {"x-total-size", "10"},
                           {"x-sender-code", "dev-A1B2C3"},
                           {"x-sender-name", "Alice"}}};
  EXPECT_EQ(chunk("", "0", "abc", described).status, http::status::not_found);
  EXPECT_EQ(chunk("m-1", "0", "abc", described).status, http::status::not_found);
  EXPECT_TRUE(f.table->sessions.empty());
  EXPECT_TRUE(f.state->history->history_snapshot().empty());
  EXPECT_TRUE(files_below(f.recv()).empty());
  EXPECT_TRUE(files_below(f.uploads()).empty());
}

// A first chunk that describes its file opens the session itself. Such a session is marked
// auto_complete and finishes when the count reaches the total, here 1000 + 500 = 1500, without
// waiting for a complete request.
TEST_F(ChunkedReceive, ChunkWithoutInitCompletesItself) {
  const std::string data = pattern(1500);
  const Headers described{{{"x-file-id", "m-7"},
                           {"x-file-name", "%E4%B8%AD.bin"},
                           {"x-total-size", "1500"},
                           {"x-message-id", "m-7"},
                           {"x-sender-code", "dev-A1B2C3"},
                           {"x-sender-name", "Alice"}}};
  EXPECT_EQ(chunk("m-7", "0", data.substr(0, 1000), described).body, R"({"ok":true,"received":1000,"size":1500})");
  ASSERT_TRUE(f.session("m-7"));
  EXPECT_TRUE(f.session("m-7")->auto_complete);
  EXPECT_EQ(chunk("m-7", "1", data.substr(1000), described).body, R"({"ok":true,"received":1500,"size":1500})");
  EXPECT_FALSE(f.session("m-7"));
  EXPECT_EQ(read_file(sender_dir() / "中.bin"), data);
  EXPECT_EQ(f.message("m-7")->status, MessageStatus::Done);
  // A sender that sends complete anyway gets a success, although the session has already gone.
  EXPECT_EQ(complete("m-7").body, R"({"ok":true})");
}

TEST_F(ChunkedReceive, CancelLeavesNothingBehind) {
  init(meta("m-1", "a.bin", 2500));
  chunk("m-1", "0", pattern(1000));
  // The sending side cancelled: the message is still in the history.
  f.state->transfers.mark_transfer_cancelled("m-1");
  f.app.take_events();
  // The empty-body check comes first.
  EXPECT_EQ(chunk("m-1", "1", "").status, http::status::bad_request);
  // The refused empty chunk did not reach the cancel check, so the session is still there for the
  // next chunk to clear away.
  EXPECT_TRUE(f.session("m-1"));
  // The cancel mark alone removes nothing; the first chunk with bytes that meets it drops the
  // session with both its files and fails the message.
  auto res = chunk("m-1", "1", pattern(1000));
  EXPECT_EQ(res.status, http::status::conflict);
  EXPECT_EQ(res.body, tr("common.receiverCancelled"));
  EXPECT_TRUE(files_below(f.recv()).empty());
  EXPECT_TRUE(files_below(f.uploads()).empty());
  EXPECT_TRUE(f.table->sessions.empty());
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Failed);
  EXPECT_EQ(named(f.app.take_events(), "transfer").size(), 1u);

  // The session is gone by now, yet the answer is a conflict and not "not found", because the
  // cancel mark outlives it.
  EXPECT_EQ(complete("m-1").status, http::status::conflict);

  // Cancelled by this device's user, who removed the message already.
  init(meta("m-2", "b.bin", 2500));
  chunk("m-2", "0", pattern(1000));
  f.state->transfers.mark_transfer_cancelled("m-2");
  f.state->history->remove_history_message("m-2");
  f.app.take_events();
  // With the message already removed, the cleanup must neither bring it back nor emit events about
  // it; only the files and the session go.
  f.run(cancel_upload_session(f.ctx(), "m-2"));
  EXPECT_TRUE(files_below(f.recv()).empty());
  EXPECT_TRUE(files_below(f.uploads()).empty());
  EXPECT_FALSE(f.message("m-2"));
  EXPECT_TRUE(f.app.take_events().empty());
}

// Init alone is enough here, since the names are settled and the partial file is created before
// any chunk arrives.
TEST_F(ChunkedReceive, HostileNamesStayInsideTheSenderFolder) {
  const std::string unnamed = tr("common.unnamedFile");
  const std::vector<std::string> names = {
      "../../etc/passwd", "a/b\\c.txt", "..", "bad\x01\x1fname.txt", std::string(300, 'x') + ".txt", "   ",
      "con?.txt",         "."};
  UploadMeta m = meta("", "", 100);
  // The sender's name becomes part of the folder, so it gets the same treatment as the file names.
  m.from_name = "../../evil";
  int n = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    m.id = "h-" + std::to_string(++n);
    m.file_name = name;
    ASSERT_EQ(init(m).status, http::status::ok);
    const fs::path final_path(f.session(m.id)->final_path);
    const fs::path folder = final_path.parent_path();
    EXPECT_EQ(folder.parent_path(), f.recv());
    const std::string leaf = final_path.filename().string();
    // The usual limit for one file name is 255 bytes, and the partial file's name is the longer of
    // the two. The name of 300 letters therefore has to be cut far enough to leave room for the
    // suffix.
    EXPECT_LE(leaf.size() + kPartialSuffix.size(), 255u);
    EXPECT_EQ(leaf.find('/'), std::string::npos);
    // The length is given so that exactly these four characters are looked for: two control
    // characters, the backslash and the question mark.
    EXPECT_EQ(leaf.find_first_of(std::string("\x01\x1f\\?", 4)), std::string::npos);
    EXPECT_NE(leaf, "..");
    EXPECT_TRUE(fs::is_regular_file(f.session(m.id)->temp_path));
  }
  // The sixth name is nothing but spaces, so the message shows the text for unnamed files.
  EXPECT_EQ(f.message("h-6")->file_name, unnamed);
  for (const auto& entry : files_below(f.recv())) {
    const fs::path p(entry);
    for (const auto& part : p) EXPECT_NE(part, "..") << entry;
    // Two parts mean the sender folder and the file: no name has opened a deeper folder or landed
    // directly in the receive folder.
    EXPECT_EQ(std::distance(p.begin(), p.end()), 2) << entry;
  }
}

// The cleanup at start has to tell abandoned partial files from everything else that looks like
// them; the suffix alone must not decide.
TEST_F(ChunkedReceive, RestartRemovesOnlyPartialFilesNothingNames) {
  init(meta("m-1", "kept.bin", 3000));
  chunk("m-1", "0", pattern(1000));
  const fs::path session_partial = f.session("m-1")->temp_path;
  // A file a peer sent under a name that ends like a partial file.
  const Headers described{{{"x-file-name", "song.part"},
                           {"x-total-size", "3"},
                           {"x-message-id", "m-2"},
                           {"x-sender-code", "dev-A1B2C3"},
                           {"x-sender-name", "Alice"}}};
  // Three bytes of three complete the upload at once, so song.part is a received file by the time
  // of the restart.
  ASSERT_EQ(chunk("m-2", "0", "abc", described).status, http::status::ok);
  ASSERT_EQ(f.message("m-2")->status, MessageStatus::Done);
  const fs::path received_path = *f.message("m-2")->file_path;
  ASSERT_TRUE(received_path.string().ends_with(".part"));

  // What a crash left: a single request's partial file, one of a session
  // whose file is gone; and what is not a partial file of a sender folder.
  const std::vector<fs::path> leftovers = {sender_dir() / "single.bin.part", sender_dir() / "gone.bin.part"};
  // Each of these misses one condition: the first has no partial suffix, the second lies above the
  // sender folders and the third lies too deep.
  const std::vector<fs::path> others = {sender_dir() / "notes.txt", f.recv() / "outside.part",
                                        f.recv() / "Other-D4E5F6" / "sub" / "deep.part"};
  for (const auto& p : leftovers) write_file(p, "x");
  for (const auto& p : others) write_file(p, "x");
  fs::create_directory(sender_dir() / "folder.part");
  // The link points at the partial file of a live session, so following it while cleaning up would
  // destroy an upload that can still go on.
  fs::create_symlink(session_partial, sender_dir() / "link.part");

  f.restart_table();
  f.run(resume_upload_sessions(f.ctx()));
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(read_file(session_partial), pattern(1000));
  EXPECT_EQ(read_file(received_path), "abc");
  EXPECT_TRUE(fs::is_directory(sender_dir() / "folder.part"));
  EXPECT_TRUE(fs::is_symlink(sender_dir() / "link.part"));
  // The kept session goes on.
  EXPECT_EQ(chunk("m-1", "1", pattern(1000, 2)).status, http::status::ok);
}

// A sender that keeps its connection gets the next chunk's answer while this
// one is flushed; one that closes it after the chunk has nothing to overlap
// with, and its chunk is counted by the session file before the answer.
TEST_F(ChunkedReceive, AChunkOnAClosingConnectionIsCountedBeforeItsAnswer) {
  init(meta("m-1", "a.bin", 2500));
  EXPECT_EQ(chunk("m-1", "0", pattern(1000), {{{"connection", "close"}}}).status, http::status::ok);
  EXPECT_EQ(load_upload_session_file(f.uploads() / "m-1.json")->received, 1000u);
  // The count in the history has to be up to date as well, not just the session file.
  EXPECT_EQ(f.message("m-1")->transferred, 1000u);
}

TEST_F(ChunkedReceive, ResumeAfterRestartFollowsTheShortPartialFile) {
  const std::uint64_t size = 5 * CHUNK_SIZE;
  init(meta("m-1", "big.bin", size));
  // The session counted two chunks, but only one and a bit reached the disk.
  UploadSession s = *f.session("m-1");
  // The session file is made to claim more than the disk holds, as when the file's data was lost
  // but the session write survived.
  s.received = 2 * CHUNK_SIZE;
  s.expected_index = 2;
  save_upload_session(*f.state, "m-1", s);
  // The partial file is still empty after init, so truncate makes it longer here, filling it with
  // zeros up to one chunk and 100 bytes.
  ASSERT_EQ(::truncate(s.temp_path.c_str(), CHUNK_SIZE + 100), 0);
  f.restart_table();
  f.app.take_events();

  f.run(resume_upload_sessions(f.ctx()));
  ASSERT_TRUE(f.session("m-1"));
  // Progress falls back to whole chunks: CHUNK_SIZE + 100 bytes hold one, so the index becomes 1
  // and the 100 bytes are cut off. Keeping them would put the next chunk at the wrong offset.
  EXPECT_EQ(f.session("m-1")->received, CHUNK_SIZE);
  EXPECT_EQ(f.session("m-1")->expected_index, 1u);
  EXPECT_TRUE(f.session("m-1")->interrupted);
  EXPECT_EQ(partial_length("m-1"), CHUNK_SIZE);
  EXPECT_EQ(load_upload_session_file(f.uploads() / "m-1.json")->received, CHUNK_SIZE);
  const auto m = f.message("m-1");
  EXPECT_EQ(m->status, MessageStatus::Paused);
  EXPECT_EQ(m->error_message, tr("common.transferInterrupted"));
  const auto events = f.app.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "chat-message");
  EXPECT_EQ(events[1].name, "transfer");
  EXPECT_EQ(field(events[1].payload, "transferred"), std::to_string(CHUNK_SIZE));
  EXPECT_EQ(field(events[1].payload, "status"), R"("paused")");

  // The sender's init resumes from what is really there; no events.
  EXPECT_EQ(init(meta("m-1", "big.bin", size)).body,
            R"({"expectedIndex":1,"ok":true,"received":)" + std::to_string(CHUNK_SIZE) + R"(,"uploadId":"m-1"})");
  // The resume has already reported the pause, so the repeated init has nothing new to tell.
  EXPECT_TRUE(f.app.take_events().empty());
  // The next chunk turns the transfer back to receiving.
  chunk("m-1", "1", "abc");
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Receiving);
  EXPECT_EQ(f.message("m-1")->error_message, std::nullopt);
}

// One session that can go on stands beside three that cannot: its partial file is missing, belongs
// to a newer session, or its session file can't be parsed. None of them may stop the good one from
// resuming.
TEST_F(ChunkedReceive, ResumeSkipsWhatCannotGoOn) {
  init(meta("gone", "a.bin", 2500));
  chunk("gone", "0", pattern(1000));
  fs::remove(f.session("gone")->temp_path);
  // A stale session file that names the partial file of a newer session.
  init(meta("new", "b.bin", 2500));
  chunk("new", "0", pattern(1000));
  // The copy keeps the temp_path of "new", so two session files claim one partial file. The later
  // last_chunk_ts wins and the loser's session file is deleted, as two sessions writing to one
  // file would mix their bytes.
  UploadSession stale = *f.session("new");
  stale.message.id = "stale";
  stale.last_chunk_ts -= 60000;
  save_upload_session(*f.state, "stale", stale);
  write_file(f.uploads() / "broken.json", "{not json");
  f.restart_table();
  f.app.take_events();

  f.run(resume_upload_sessions(f.ctx()));
  EXPECT_EQ(f.table->sessions.size(), 1u);
  EXPECT_TRUE(f.session("new"));
  EXPECT_EQ(f.message("gone")->status, MessageStatus::Receiving);
  EXPECT_FALSE(fs::exists(f.uploads() / "stale.json"));
  // A session whose partial file is missing is skipped, but its session file stays, and so does an
  // unreadable one; only the stale claim is removed.
  EXPECT_TRUE(fs::exists(f.uploads() / "gone.json"));
  EXPECT_TRUE(fs::exists(f.uploads() / "broken.json"));
  EXPECT_EQ(f.app.take_events().size(), 2u);  // chat-message and transfer of "new"
}

// The opposite of a partial file that is too short: the disk holds 1004 bytes and the session file
// counts 1000, so the smaller count wins and the 4 extra bytes are cut off.
TEST_F(ChunkedReceive, ResumeFromSessionFileCutsALongerPartialBack) {
  init(meta("m-1", "a.bin", 2500));
  chunk("m-1", "0", pattern(1000));
  // Bytes of a chunk whose session write never happened.
  { std::ofstream(f.session("m-1")->temp_path, std::ios::app | std::ios::binary) << "junk"; }
  f.restart_table();
  // No resume_upload_sessions ran before this; init finds the session file by itself and makes the
  // same correction.
  EXPECT_EQ(init(meta("m-1", "a.bin", 2500)).body, R"({"expectedIndex":1,"ok":true,"received":1000,"uploadId":"m-1"})");
  EXPECT_EQ(partial_length("m-1"), 1000u);
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Paused);
}

TEST_F(ChunkedReceive, RestartAfterTheLastChunkCompletes) {
  const std::string data = pattern(2500);
  // Sends 1000 + 1000 + 500 bytes but no complete, which is how a crash between the last chunk and
  // complete leaves an upload.
  auto send_all = [&](const std::string& id) {
    init(meta(id, id + ".bin", 2500));
    chunk(id, "0", data.substr(0, 1000));
    chunk(id, "1", data.substr(1000, 1000));
    chunk(id, "2", data.substr(2000));
  };
  send_all("m-1");
  send_all("m-2");
  f.restart_table();
  // At start: the finished session is completed.
  f.run(resume_upload_sessions(f.ctx()));
  EXPECT_EQ(read_file(sender_dir() / "m-1.bin"), data);
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Done);
  // The upload was finished at start, so the sender's late complete gets the short answer without
  // a path.
  EXPECT_EQ(complete("m-1").body, R"({"ok":true})");

  // Or on the sender's complete, when the table never saw it.
  send_all("m-3");
  f.restart_table();
  // Here complete itself loads the session file and finishes the upload, so the answer carries the
  // path as in an undisturbed run.
  auto res = complete("m-3");
  EXPECT_EQ(res.status, http::status::ok);
  EXPECT_EQ(res.body, nlohmann::json({{"ok", true}, {"path", (sender_dir() / "m-3.bin").string()}}).dump());
  EXPECT_EQ(read_file(sender_dir() / "m-3.bin"), data);
  EXPECT_TRUE(files_below(f.uploads()).empty());
}

TEST_F(ChunkedReceive, CompleteWithoutSessionNeedsAReceivedFile) {
  auto res = complete("never");
  EXPECT_EQ(res.status, http::status::not_found);
  EXPECT_EQ(res.body, tr("backend.server.uploadSessionMissing"));

  // Completing at 1000 of 2500 bytes is refused, but the session stays, so the sender can still
  // deliver the rest.
  init(meta("m-1", "a.bin", 2500));
  chunk("m-1", "0", pattern(1000));
  auto early = complete("m-1");
  EXPECT_EQ(early.status, http::status::conflict);
  EXPECT_EQ(early.body, tr("common.transferInterrupted"));
  EXPECT_TRUE(f.session("m-1"));

  // Missing header.
  PeerRequest req = make_request("/api/upload/complete", {{{"x-file-id", "m-1"}}});
  // The id is present only under x-file-id, which complete doesn't accept in place of
  // x-lan-upload-id.
  EXPECT_EQ(f.run(handle_upload_complete(f.ctx(), req)).status, http::status::bad_request);
}

// A new file in place of the deleted one would hold the second chunk without the first and could
// later pass for a complete upload, so the chunk has to fail.
TEST_F(ChunkedReceive, DeletedPartialFileFailsAndIsNeverRecreated) {
  init(meta("m-1", "a.bin", 2500));
  chunk("m-1", "0", pattern(1000));
  fs::remove(f.session("m-1")->temp_path);
  auto res = chunk("m-1", "1", pattern(1000));
  EXPECT_EQ(res.status, http::status::internal_server_error);
  // With an empty err only the fixed start of the message is compared; the system's own error text
  // follows it and is left open.
  EXPECT_TRUE(res.body.starts_with(i18n::translate_with_params("backend.server.writeTempFileFailed", {{"err", ""}})));
  EXPECT_TRUE(files_below(f.recv()).empty());
}

// An init continues a session only if both name and size match. Otherwise the bytes held so far
// may belong to another file and are thrown away.
TEST_F(ChunkedReceive, ChangedSizeOrNameStartsFresh) {
  init(meta("m-1", "a.bin", 2500));
  chunk("m-1", "0", pattern(1000));
  const std::string old_partial = f.session("m-1")->temp_path;

  EXPECT_EQ(init(meta("m-1", "a.bin", 3000)).body, R"({"expectedIndex":0,"ok":true,"received":0,"uploadId":"m-1"})");
  EXPECT_EQ(f.session("m-1")->size, 3000u);
  // The name is unchanged, so the same partial name can serve again, but it has to start out
  // empty.
  EXPECT_EQ(partial_length("m-1"), 0u);
  chunk("m-1", "0", pattern(1000));

  EXPECT_EQ(init(meta("m-1", "b.bin", 3000)).body, R"({"expectedIndex":0,"ok":true,"received":0,"uploadId":"m-1"})");
  EXPECT_EQ(files_below(f.recv()), std::vector<std::string>{"Alice-A1B2C3/b.bin.part"});
  EXPECT_FALSE(fs::exists(old_partial));
}

// Only the exact reason "interrupted" pauses the upload and keeps its files for a later init. Any
// other reason, or none, drops the session and fails the message.
TEST_F(ChunkedReceive, AbortInterruptedKeepsTheSessionPlainAbortDropsIt) {
  init(meta("m-1", "a.bin", 2500));
  chunk("m-1", "0", pattern(1000));
  f.app.take_events();
  EXPECT_EQ(abort("m-1", "interrupted").body, R"({"ok":true})");
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Paused);
  EXPECT_TRUE(f.session("m-1")->interrupted);
  EXPECT_TRUE(fs::exists(f.uploads() / "m-1.json"));
  auto events = f.app.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].name, "notice");
  EXPECT_EQ(init(meta("m-1", "a.bin", 2500)).body, R"({"expectedIndex":1,"ok":true,"received":1000,"uploadId":"m-1"})");
  chunk("m-1", "1", pattern(1000));
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Receiving);

  f.app.take_events();
  // The capital letter makes this another reason, so it counts as a plain abort.
  EXPECT_EQ(abort("m-1", "Interrupted").body, R"({"ok":true})");
  EXPECT_TRUE(files_below(f.recv()).empty());
  EXPECT_TRUE(files_below(f.uploads()).empty());
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Failed);
  events = f.app.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "message-removed");
  // The notice that the interruption put into the chat is withdrawn once the upload is dropped.
  // The payload is a JSON string, hence the quotes inside the expected text.
  EXPECT_EQ(events[1].payload, R"("m-1-notice")");
  // With the session gone an abort still succeeds, so a sender can repeat it.
  EXPECT_EQ(abort("m-1", std::nullopt).body, R"({"ok":true})");
}

TEST_F(ChunkedReceive, OneNameTwiceGetsTwoFilesAndNothingIsReplaced) {
  init(meta("m-1", "same.txt", 3));
  init(meta("m-2", "same.txt", 3));
  // The names have to differ from init on, since both uploads are open at once and would otherwise
  // write into one file.
  EXPECT_NE(f.session("m-1")->temp_path, f.session("m-2")->temp_path);
  chunk("m-1", "0", "one");
  chunk("m-2", "0", "two");
  // Someone else takes the first one's name meanwhile.
  write_file(sender_dir() / "same.txt", "mine");
  // A name that was free at init may be taken by the time of complete, so the final name has to be
  // settled without replacing what is there.
  const std::string p1 = nlohmann::json::parse(complete("m-1").body)["path"];
  const std::string p2 = nlohmann::json::parse(complete("m-2").body)["path"];
  EXPECT_EQ(read_file(sender_dir() / "same.txt"), "mine");
  EXPECT_NE(p1, p2);
  EXPECT_EQ(read_file(p1), "one");
  EXPECT_EQ(read_file(p2), "two");
  // The foreign file and the two uploads make three; no partial file is left over.
  EXPECT_EQ(files_below(sender_dir()).size(), 3u);
}

TEST_F(ChunkedReceive, CheckLooksInTheReceiveFolderOnly) {
  write_file(f.recv() / "there.txt", "x");
  write_file(sender_dir() / "inner.txt", "x");
  auto check = [&](std::string name) {
    PeerRequest req = make_request("/api/upload/check", {});
    return f.run(handle_upload_check(f.ctx(), req, UploadCheckRequest{std::move(name)})).body;
  };
  // Spaces around the name are trimmed before the lookup.
  EXPECT_EQ(check("  there.txt "), R"({"exists":true,"ok":true})");
  // A blank name trims to nothing and must not be taken for the receive folder itself, which does
  // exist.
  EXPECT_EQ(check("   "), R"({"exists":false,"ok":true})");
  EXPECT_EQ(check("inner.txt"), R"({"exists":false,"ok":true})");
}

// Runs `body` in a child process whose files may grow to `limit` bytes
// only; what it returns comes back as text.
std::string in_child_with_file_limit(rlim_t limit, const std::function<std::string()>& body) {
  // The file size limit applies to a whole process, so setting it in the test process would hit
  // the later tests too. The pipe is needed because the child's memory is its own and its results
  // would be lost with it.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{};
    ::getrlimit(RLIMIT_FSIZE, &rl);
    // Only the soft limit is lowered. With SIGXFSZ ignored, a write past it fails with EFBIG
    // instead of killing the child.
    rl.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &rl);
    // This runs on a copy of the parent's memory but on the same files. The child then leaves
    // through _exit, which runs no destructors, so its copy of the fixture can't clean up files
    // the parent still uses.
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // The loop ends when no write end of the pipe is open any more. That is why the parent closes
  // its own before reading; otherwise it would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that dies early leaves this text empty or short, so the caller's comparison fails.
  return out;
}

// The partial file holds 1,000,000 bytes and may grow to 1,500,000, so a second chunk of 1,000,000
// can't fit and its write fails on the way.
TEST_F(ChunkedReceive, FullDiskGivesAClearErrorAndKeepsTheFileWhole) {
  init(meta("m-1", "a.bin", 3'000'000));
  chunk("m-1", "0", pattern(1'000'000));
  const std::string temp = f.session("m-1")->temp_path;
  // The answer's status and body, the length of the partial file and the session's count go back
  // as four lines, because the child's session can't be looked at from here.
  const std::string out = in_child_with_file_limit(1'500'000, [&] {
    auto res = chunk("m-1", "1", pattern(1'000'000, 2));
    return std::to_string(static_cast<unsigned>(res.status)) + "\n" + res.body + "\n" +
           std::to_string(regular_file_length(temp).value_or(0)) + "\n" + std::to_string(f.session("m-1")->received);
  });
  const std::string expected_text =
      i18n::translate_with_params("backend.server.writeTempFileFailed", {{"err", system_error_text(EFBIG)}});
  // Both numbers are back at 1,000,000: what was written of the failed chunk has been cut off
  // again, so file and session agree.
  EXPECT_EQ(out, "500\n" + expected_text + "\n1000000\n1000000");
  // The parent's session is as it was, and the next try goes on from there.
  EXPECT_EQ(chunk("m-1", "1", pattern(1'000'000, 2)).status, http::status::ok);
  // The file is shared with the child, so bytes left over from its failed try would show up here
  // between the two chunks.
  EXPECT_EQ(read_file(temp), pattern(1'000'000) + pattern(1'000'000, 2));
}

}  // namespace
}  // namespace corvane::server::testing
