// The receive routes over a real socket on 127.0.0.1, driven by curl: a file
// just below the single-request limit in one request, and one of exactly
// the limit in 13 chunks. Loopback only; nothing is broadcast.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/server/upload/upload_routes.hpp"
#include "served_routes.hpp"

namespace corvane::server::testing {
namespace {

// A default-built result keeps exit_code at -1, so a run that could not even open its pipe counts
// as failed for callers that test for 0.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
};

// argv[0] from PATH with these arguments; its standard output.
ProgramRun capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // The pointers borrow the strings in argv, which the child has as its own copy after the fork.
    // execvp finds the end of the list only by the closing null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ProgramRun run;
  char buf[4096];
  // Reading goes on to the end of the stream before waitpid. Waiting first could hang: a child
  // with more output than the pipe holds blocks in write and never exits. The end shows up because
  // the parent has closed its own write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is reported as 128, while 127 means that the
  // program could not be started.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return run;
}

std::string sha256_of_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the stream's fail bit, yet gcount still tells
    // how many bytes arrived. For 1.5 MiB the second round hashes the remaining 524288 bytes and
    // then the loop ends.
    EVP_DigestUpdate(md, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high half of the byte comes first, so 0xa7 is written as "a7".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// A file of `size` bytes written in pieces, so the test never holds it whole.
void write_pattern_file(const fs::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary);
  unsigned seed = 1;
  // The seed grows with each piece, so no two pieces are written from the same seed. A size of 2.5
  // MiB gives 1 MiB from seed 1, 1 MiB from seed 2 and 512 KiB from seed 3.
  for (std::uint64_t left = size; left > 0; ++seed) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
    out << pattern(n, seed);
    left -= n;
  }
}

// Each post() blocks the test's thread until curl has exited, so the request cannot be answered
// from this thread.
class UploadOverSocket : public ::testing::Test {
 protected:
  Fixture f;
  // Declared after f because it is built from it; members are destroyed in reverse order, so it
  // also goes away before f.
  ServedRoutes served{f, Router(upload_receive_routes())};

  std::string url(std::string_view path) const { return served.url(path); }

  // POSTs the file (or nothing) with these headers; the status and body.
  std::pair<int, std::string> post(std::string_view path, const std::vector<std::string>& headers,
                                   const std::optional<fs::path>& file, const std::string& data = {}) {
    // The -w format puts the status on a line of its own after the body. curl exits with 0 for a
    // 4xx or 5xx answer too, so a refused request still yields its status and text.
    std::vector<std::string> argv = {"curl", "-sS", "-X", "POST", "--max-time", "120", "-w", "\n%{http_code}"};
    for (const auto& h : headers) {
      argv.push_back("-H");
      argv.push_back(h);
    }
    if (file) {
      // -T streams the file from disk. On its own it would make the request a PUT, which the -X
      // POST above overrides.
      argv.push_back("-T");
      argv.push_back(file->string());
    } else if (!data.empty()) {
      argv.push_back("--data-binary");
      // curl takes a value that begins with '@' as the name of a file to read, so the text passed
      // here must not begin with it.
      argv.push_back(data);
    }
    argv.push_back(url(path));
    const ProgramRun run = capture(argv);
    // The last newline is the one from -w, so newlines within the body stay in the body. An output
    // of {"ok":true}, a newline and 200 becomes the pair 200 and {"ok":true}.
    const auto nl = run.out.rfind('\n');
    if (run.exit_code != 0 || nl == std::string::npos) return {-1, run.out};
    return {std::stoi(run.out.substr(nl + 1)), run.out.substr(0, nl)};
  }
};

UploadMeta sender_meta(std::string id, std::string name, std::uint64_t size) {
  return UploadMeta{.id = std::move(id),
                    .file_name = std::move(name),
                    .size = size,
                    .from = "dev-A1B2C3",
                    .from_name = "Alice",
                    .from_ip = "",
                    .ts = 1700000000000,
                    .batch_id = std::nullopt};
}

TEST_F(UploadOverSocket, FileBelowTheLimitInOneRequest) {
  const std::uint64_t size = SINGLE_UPLOAD_LIMIT - 1;
  const fs::path source = f.dir.path / "source.bin";
  write_pattern_file(source, size);
  const auto [status, body] =
      post("/api/upload",
           {"x-lan-meta: " + upload_meta_to_header(sender_meta("m-1", "big one.bin", size)), "x-message-id: m-1",
            "x-sender-code: dev-A1B2C3", "x-sender-name: Alice", "x-file-name: big%20one.bin",
            "x-file-size: " + std::to_string(size), "content-type: application/octet-stream"},
           source);
  ASSERT_EQ(status, 200) << body;
  // The folder joins the sender's name with its code less the "dev-" part, and the file name is
  // the decoded one, with a space for %20.
  const fs::path target = f.recv() / "Alice-A1B2C3" / "big one.bin";
  EXPECT_EQ(body, nlohmann::json({{"ok", true}, {"path", target.string()}}).dump());
  EXPECT_EQ(sha256_of_file(target), sha256_of_file(source));
  EXPECT_EQ(f.message("m-1")->status, MessageStatus::Done);
  EXPECT_EQ(f.peer_ip("dev-A1B2C3"), "127.0.0.1");
}

TEST_F(UploadOverSocket, FileOfTheLimitInThirteenChunks) {
  const std::uint64_t size = SINGLE_UPLOAD_LIMIT;
  const fs::path source = f.dir.path / "source.bin";
  write_pattern_file(source, size);
  // Division rounded up: the size is 12 full chunks and a rest of 4,194,304 bytes, and the added
  // CHUNK_SIZE - 1 makes that rest count as the 13th.
  const std::uint64_t chunks = (size + CHUNK_SIZE - 1) / CHUNK_SIZE;
  ASSERT_EQ(chunks, 13u);

  auto [status, body] = post("/api/upload/init", {"content-type: application/json"}, std::nullopt,
                             upload_meta_to_json(sender_meta("m-2", "limit.bin", size)));
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body, R"({"expectedIndex":0,"ok":true,"received":0,"uploadId":"m-2"})");

  const fs::path piece = f.dir.path / "chunk.bin";
  std::ifstream in(source, std::ios::binary);
  std::vector<char> buf(CHUNK_SIZE);
  for (std::uint64_t k = 0; k < chunks; ++k) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    EXPECT_EQ(n, k + 1 < chunks ? CHUNK_SIZE : 4'194'304u);
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // curl opens it. Truncating matters for the last, shorter chunk, which would otherwise keep
    // the tail of the one before.
    std::ofstream(piece, std::ios::binary | std::ios::trunc).write(buf.data(), static_cast<std::streamsize>(n));
    const std::string index = std::to_string(k);
    auto [chunk_status, chunk_body] = post(
        "/api/upload/chunk",
        {"x-lan-upload-id: m-2", "x-lan-chunk-index: " + index, "x-file-id: m-2", "x-file-name: limit.bin",
         "x-total-size: " + std::to_string(size), "x-chunk-index: " + index, "x-total-chunks: 13", "x-message-id: m-2",
         "x-sender-code: dev-A1B2C3", "x-sender-name: Alice", "content-type: application/octet-stream"},
        piece);
    ASSERT_EQ(chunk_status, 200) << chunk_body;
  }
  auto [done_status, done_body] = post("/api/upload/complete", {"x-lan-upload-id: m-2"}, std::nullopt);
  ASSERT_EQ(done_status, 200) << done_body;
  const fs::path target = f.recv() / "Alice-A1B2C3" / "limit.bin";
  EXPECT_EQ(done_body, nlohmann::json({{"ok", true}, {"path", target.string()}}).dump());
  EXPECT_EQ(sha256_of_file(target), sha256_of_file(source));
  // The finished file must be the only one in the receive folder, and the uploads folder must be
  // empty, so no partial data outlives the completed upload.
  EXPECT_EQ(files_below(f.recv()), std::vector<std::string>{"Alice-A1B2C3/limit.bin"});
  EXPECT_TRUE(files_below(f.uploads()).empty());
}

}  // namespace
}  // namespace corvane::server::testing
