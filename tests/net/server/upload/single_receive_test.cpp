/*
 * Sends whole files through receive_single_upload from in-memory bodies and checks the four places
 * a receive leaves traces: the response, the files on disk, the history record and the events.
 * Most tests describe the file in an x-lan-meta header and run the route to its end through
 * send(). The two cancel tests act in the middle of a receive through the request_attention hook.
 * The full disk test does its receive in a forked child, because the limit it sets holds for a
 * whole process.
 */
#include "net/server/upload/single_receive.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/i18n/translations.hpp"
#include "net/server/upload/partial_files.hpp"
#include "upload_support.hpp"

namespace corvane::server::testing {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

class SingleReceive : public ::testing::Test {
 protected:
  Fixture f;

  static UploadMeta meta(std::string id, std::string name, std::uint64_t size) {
    return alice_meta(std::move(id), std::move(name), size);
  }
  // Files are kept in one folder per sender, here for Alice with the id dev-A1B2C3.
  fs::path sender_dir() const { return f.recv() / "Alice-A1B2C3"; }

  static Headers described(const UploadMeta& m) { return Headers{{{"x-lan-meta", upload_meta_to_header(m)}}}; }

  PeerResponse send(const Headers& h, BodyReader* body) {
    PeerRequest req = make_request("/api/upload", h, body);
    return f.run(receive_single_upload(f.ctx(), req));
  }
  // The body lives on this frame, which is enough because the other overload returns only when the
  // receive has ended.
  PeerResponse send(const UploadMeta& m, std::string bytes) {
    MemoryBody body(std::move(bytes));
    return send(described(m), &body);
  }
  // Gives an empty string when the response has no error field; a response that is not JSON throws
  // and so fails the test.
  static std::string error_of(const PeerResponse& res) { return nlohmann::json::parse(res.body).value("error", ""); }
};

TEST_F(SingleReceive, WholeBodyLandsUnderItsName) {
  const std::string data = pattern(10 * MiB);
  auto res = send(meta("m-1", "photo.jpg", data.size()), data);
  const fs::path target = sender_dir() / "photo.jpg";
  EXPECT_EQ(res.status, http::status::ok);
  EXPECT_EQ(res.body, nlohmann::json({{"ok", true}, {"path", target.string()}}).dump());
  EXPECT_EQ(read_file(target), data);
  EXPECT_EQ(files_below(f.recv()), std::vector<std::string>{"Alice-A1B2C3/photo.jpg"});

  const auto events = f.app.take_events();
  const auto transfers = named(events, "transfer");
  ASSERT_EQ(transfers.size(), 12u);  // start, ten progress steps, done
  EXPECT_EQ(field(transfers.front().payload, "transferred"), "0");
  // Index 0 is the start event and 1 to 10 are the progress steps, so index 10 is the last step
  // and has to show all 10485760 bytes.
  EXPECT_EQ(field(transfers[10].payload, "transferred"), std::to_string(10 * MiB));
  EXPECT_EQ(field(transfers.back().payload, "status"), R"("done")");
  EXPECT_EQ(named(events, "notice").size(), 1u);
  EXPECT_EQ(named(events, "chat-message").size(), 2u);
  const auto m = f.message("m-1");
  EXPECT_EQ(m->status, MessageStatus::Done);
  EXPECT_EQ(m->file_path, target.string());
  EXPECT_EQ(m->file_size, 10 * MiB);
  EXPECT_EQ(f.attention_calls, 1);
  // A finished receive must no longer be tracked as running, so it has no idle time.
  EXPECT_FALSE(f.state->transfers.receive_idle_time("m-1"));

  // The same name again: a second file, the message keeps the sent name.
  auto second = send(meta("m-2", "photo.jpg", 3), "abc");
  // The number goes before the extension, and only the path on disk changes.
  EXPECT_EQ(nlohmann::json::parse(second.body)["path"], (sender_dir() / "photo (1).jpg").string());
  EXPECT_EQ(f.message("m-2")->file_name, "photo.jpg");
  // The first file must not be overwritten by the 3 bytes of the second.
  EXPECT_EQ(read_file(target), data);
}

TEST_F(SingleReceive, NamesLoseBidirectionalControlsOnDiskAndInTheRecord) {
  // U+202E turns the display direction, so this name would be shown as "invoiceexe.txt" although
  // it ends in .exe. With the control removed it reads "invoicetxt.exe".
  UploadMeta m = meta("m-1", "invoice\u202Etxt.exe", 3);
  // Cleaned, this is plain "Alice" again, which the folder name, the record and the peer entry
  // below all rely on.
  m.from_name = "Al\u2067ice\u200F";
  m.from_ip = "127.0.0.1";  // a claim; the connection's address stands
  ASSERT_EQ(send(m, "abc").status, http::status::ok);
  EXPECT_EQ(files_below(f.recv()), std::vector<std::string>{"Alice-A1B2C3/invoicetxt.exe"});
  EXPECT_EQ(f.message("m-1")->file_name, "invoicetxt.exe");
  EXPECT_EQ(f.message("m-1")->peer_name, "Alice");
  const auto peer = f.state->peers.find("dev-A1B2C3");
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->nickname, "Alice");
  EXPECT_EQ(peer->ip, "192.168.1.20");
}

TEST_F(SingleReceive, BrokenOrWrongSizedBodiesLeaveNoFile) {
  struct Case {
    std::string what;
    // The declared size goes into the description, while the body delivers the given bytes and, if
    // fail_after is set, fails once that many were read. The two can therefore disagree in either
    // direction.
    std::uint64_t declared;
    std::string bytes;
    std::optional<std::size_t> fail_after;
    std::string error_key;
  };
  const std::vector<Case> cases = {
      {"breaks off after 3 MiB", 10 * MiB, pattern(10 * MiB), 3 * MiB, "backend.server.receiveDataFailed"},
      {"ends before the declared size", 10 * MiB, pattern(3 * MiB), std::nullopt, "backend.server.receiveDataFailed"},
      {"goes on past the declared size", 1 * MiB, pattern(2 * MiB), std::nullopt, "backend.server.receiveDataFailed"},
      {"declares nothing but sends bytes", 0, pattern(1000), std::nullopt, "backend.server.receiveDataFailed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "m-" + std::to_string(++n);
    MemoryBody body(c.bytes);
    if (c.fail_after) body.fail_after(*c.fail_after);
    // Drops the events of the previous case, so that the last transfer event below belongs to this
    // one.
    f.app.take_events();
    auto res = send(described(meta(id, "movie.mp4", c.declared)), &body);
    EXPECT_EQ(res.status, http::status::internal_server_error);
    // Translating with an empty err gives the fixed start of the message, so the check does not
    // depend on the detail that follows it.
    EXPECT_TRUE(error_of(res).starts_with(i18n::translate_with_params(c.error_key, {{"err", ""}})));
    EXPECT_EQ(nlohmann::json::parse(res.body)["ok"], false);
    EXPECT_TRUE(files_below(f.recv()).empty());
    const auto m = f.message(id);
    // An interrupted receive is paused rather than failed, and it has no path because its partial
    // file is gone.
    EXPECT_EQ(m->status, MessageStatus::Paused);
    EXPECT_EQ(m->error_message, i18n::translate("common.transferInterrupted"));
    EXPECT_EQ(m->file_path, std::nullopt);
    const auto transfers = named(f.app.take_events(), "transfer");
    EXPECT_EQ(field(transfers.back().payload, "status"), R"("paused")");
  }
  // The record keeps the declared size, not the 3 MiB that arrived.
  EXPECT_EQ(f.message("m-1")->file_size, 10 * MiB);
}

TEST_F(SingleReceive, BreakOffReportsWhatArrived) {
  MemoryBody body(pattern(10 * MiB));
  body.fail_after(3 * MiB);
  send(described(meta("m-1", "a.bin", 10 * MiB)), &body);
  const auto transfers = named(f.app.take_events(), "transfer");
  // The closing event carries the bytes received, 3145728, beside the full declared size, so an
  // interrupted transfer does not look complete or empty.
  EXPECT_EQ(field(transfers.back().payload, "transferred"), std::to_string(3 * MiB));
  EXPECT_EQ(field(transfers.back().payload, "size"), std::to_string(10 * MiB));
}

TEST_F(SingleReceive, EmptyFileAndEmptyId) {
  auto res = send(meta("", "empty.txt", 0), "");
  EXPECT_EQ(res.status, http::status::ok);
  EXPECT_EQ(read_file(sender_dir() / "empty.txt"), "");
  const auto history = f.state->history->history_snapshot();
  ASSERT_EQ(history.size(), 1u);
  // The blank id is not kept: the record gets a 36-character id of its own.
  EXPECT_EQ(history[0].id.size(), 36u);
}

TEST_F(SingleReceive, MalformedDescriptionFallsBackToSingleHeaders) {
  // This value cannot be decoded, so the description is dropped as a whole and each field comes
  // from its own header. The three escaped bytes in the file name are the UTF-8 form of 中.
  const Headers h{{{"x-lan-meta", "not base64!"},
                   {"x-message-id", "m-1"},
                   {"x-file-name", "%E4%B8%AD.txt"},
                   {"x-file-size", "3"},
                   {"x-sender-code", "dev-A1B2C3"},
                   {"x-sender-name", "Alice"}}};
  MemoryBody body("abc");
  EXPECT_EQ(send(h, &body).status, http::status::ok);
  EXPECT_EQ(read_file(sender_dir() / "中.txt"), "abc");
  EXPECT_EQ(f.message("m-1")->peer_id, "dev-A1B2C3");
}

TEST_F(SingleReceive, ConcurrentReceivesOfOneNameGetTwoFiles) {
  // The two patterns differ, so bytes that landed in the other receive's file would show up in the
  // comparison.
  MemoryBody one(pattern(300000, 1), true, 10000);
  MemoryBody two(pattern(300000, 2), true, 10000);
  one.interleaved();
  two.interleaved();
  PeerRequest r1 = make_request("/api/upload", described(meta("m-1", "same.bin", 300000)), &one);
  PeerRequest r2 = make_request("/api/upload", described(meta("m-2", "same.bin", 300000)), &two);
  // Both receives are only queued here and start in run() below. Running them one after the other
  // would test the renaming of a finished file, not two receives after one name at once. Bodies
  // and requests stay on this frame until run() returns.
  auto f1 = boost::asio::co_spawn(f.io, receive_single_upload(f.ctx(), r1), boost::asio::use_future);
  auto f2 = boost::asio::co_spawn(f.io, receive_single_upload(f.ctx(), r2), boost::asio::use_future);
  // An io_context that has run out of work stays stopped, and run() would return at once without
  // restart().
  f.io.restart();
  f.io.run();
  const std::string p1 = nlohmann::json::parse(f1.get().body)["path"];
  const std::string p2 = nlohmann::json::parse(f2.get().body)["path"];
  EXPECT_NE(p1, p2);
  EXPECT_EQ(read_file(p1), pattern(300000, 1));
  EXPECT_EQ(read_file(p2), pattern(300000, 2));
}

TEST_F(SingleReceive, CancelledByThisDeviceStaysRemoved) {
  MemoryBody body(pattern(2 * MiB));
  body.fail_after(MiB);
  // The user cancels while the bytes come: the message goes, the sender stops.
  f.hooks->request_attention = [this] {
    f.state->transfers.mark_transfer_cancelled("m-1");
    f.state->history->remove_history_message("m-1");
  };
  auto res = send(described(meta("m-1", "a.bin", 2 * MiB)), &body);
  EXPECT_EQ(res.status, http::status::internal_server_error);
  EXPECT_FALSE(f.message("m-1"));
  EXPECT_TRUE(files_below(f.recv()).empty());
}

TEST_F(SingleReceive, CancelledBySenderEndsFailedNotPaused) {
  MemoryBody body(pattern(2 * MiB));
  body.fail_after(MiB);
  // The sender's cancel reached this device first; its stream breaks after.
  f.hooks->request_attention = [this] { f.state->transfers.mark_transfer_cancelled("m-1"); };
  auto res = send(described(meta("m-1", "a.bin", 2 * MiB)), &body);
  EXPECT_EQ(res.status, http::status::internal_server_error);
  ASSERT_TRUE(f.message("m-1"));
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Failed);
  EXPECT_TRUE(files_below(f.recv()).empty());
}

TEST_F(SingleReceive, FullDiskGivesAClearErrorAndNoFile) {
  // Carries the child's findings to the parent, since a failed expectation in the child would
  // never reach this process's test result.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it runs neither the remaining tests nor the parent's
  // teardown.
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // A write past the soft file size limit raises SIGXFSZ, which by default kills the process.
    // With the signal ignored the write fails with EFBIG instead, which stands in for a disk that
    // takes no more: 2 MiB are sent against a limit of 1 MiB.
    rlimit rl{};
    ::getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = MiB;
    ::setrlimit(RLIMIT_FSIZE, &rl);
    auto res = send(meta("m-1", "a.bin", 2 * MiB), pattern(2 * MiB));
    // Four lines: status code, error text, number of files left and status of the message.
    const std::string out = std::to_string(static_cast<unsigned>(res.status)) + "\n" + error_of(res) + "\n" +
                            std::to_string(files_below(f.recv()).size()) + "\n" +
                            std::string(f.message("m-1")->status.text());
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // The loop ends when no write end is open any more, which is why the parent closes its own
  // first. Reading before waitpid also means the child cannot block on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(out,
            "500\n" +
                i18n::translate_with_params("backend.server.writeFileFailed", {{"err", system_error_text(EFBIG)}}) +
                "\n0\npaused");
}

}  // namespace
}  // namespace corvane::server::testing
