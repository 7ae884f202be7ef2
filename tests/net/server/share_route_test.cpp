// The share route, without sockets: what it serves, from where, and what it
// refuses.
#include "net/server/share_route.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "net/server/routes.hpp"
#include "support.hpp"

namespace corvane::server {
namespace {

using namespace testing;

// Hands requests straight to the real route table. The fixture comes first because both folders
// are taken from it; `program` is a copy, so it stays valid when a test resets the hook's folder.
struct ShareTest : ::testing::Test {
  Fixture f;
  Router router = build_peer_router();
  fs::path share = f.dir.path / "share";
  fs::path program = *f.hooks->program_dir;

  void SetUp() override { fs::create_directories(share); }

  // The name goes into the target as it stands, so callers write the percent escapes themselves.
  PeerResponse get(std::string name_in_target) {
    auto req = make_request(http::verb::get, "/api/share/" + name_in_target, "", "");
    return f.run(router.handle(f.ctx(), req));
  }
};

TEST_F(ShareTest, ServesAFileOfTheShareFolderWithItsHeaders) {
  std::string bytes;
  // Steps of 7 wrap through all 256 byte values, zero included, so treating the content as text
  // would damage it.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  write_file(share / "pc-update.json", bytes);
  auto res = get("pc-update.json");
  ASSERT_EQ(res.status, http::status::ok);
  EXPECT_EQ(header(res, http::field::content_type), "application/json");
  EXPECT_EQ(header(res, http::field::content_disposition), R"(attachment; filename="pc-update.json")");
  EXPECT_EQ(header(res, http::field::access_control_allow_origin), "");
  // The file comes as a stream, not in `body`, and its size is known before it is read.
  ASSERT_TRUE(res.stream);
  EXPECT_EQ(res.body_size(), bytes.size());
  EXPECT_EQ(body_text(f, res), bytes);
}

TEST_F(ShareTest, TypesAndDispositionNames) {
  write_file(share / "DATA.JSON", "{}");
  write_file(share / "报告 final.pdf", "%PDF");
  auto res = get("DATA.JSON");
  // An upper-case ending does not get the JSON type that pc-update.json gets above.
  EXPECT_EQ(header(res, http::field::content_type), "application/octet-stream");
  // The escapes are the UTF-8 bytes of the two Chinese characters, then a space.
  res = get("%E6%8A%A5%E5%91%8A%20final.pdf");
  ASSERT_EQ(res.status, http::status::ok);
  EXPECT_EQ(header(res, http::field::content_type), "application/octet-stream");
  // Three underscores: one for each character, not for each of its three bytes, and one for the
  // space.
  EXPECT_EQ(header(res, http::field::content_disposition), R"(attachment; filename="___final.pdf")");
  EXPECT_EQ(body_text(f, res), "%PDF");
}

TEST_F(ShareTest, ProgramFolderServesOnlyTheManifestAndItsInstaller) {
  // The two fields name different installers, and both are served below.
  write_file(program / "pc-update.json",
             R"({"version":"0.2.0","exeUrl":"corvane-0.2.0.bin","exe_url":"corvane-setup.bin","sha256":"x"})");
  write_file(program / "corvane-0.2.0.bin", "NEW");
  write_file(program / "corvane-setup.bin", "SETUP");
  // Lies beside the manifest but is not named in it, so it must stay out of reach.
  write_file(program / "libsecret.so", "PRIVATE");
  write_file(program / "both.txt", "program");
  // The same name in both folders with different content shows which one was read.
  write_file(share / "both.txt", "share");

  auto res = get("pc-update.json");
  ASSERT_EQ(res.status, http::status::ok);
  EXPECT_TRUE(body_text(f, res).starts_with(R"({"version":"0.2.0")"));
  res = get("corvane-0.2.0.bin");
  EXPECT_EQ(body_text(f, res), "NEW");
  res = get("corvane-setup.bin");
  EXPECT_EQ(body_text(f, res), "SETUP");
  EXPECT_EQ(get("libsecret.so").status, http::status::not_found);
  res = get("both.txt");
  EXPECT_EQ(body_text(f, res), "share");

  // The share folder's copy comes first.
  write_file(share / "pc-update.json", R"({"version":"0.3.0"})");
  res = get("pc-update.json");
  EXPECT_EQ(body_text(f, res), R"({"version":"0.3.0"})");

  // Without a program folder only the share folder counts.
  f.hooks->program_dir.reset();
  // The same installer was served a moment ago; only the folder setting has changed.
  EXPECT_EQ(get("corvane-setup.bin").status, http::status::not_found);
}

TEST_F(ShareTest, RefusesNamesThatAreNotOnePlainFileName) {
  write_file(f.dir.path / "secret.txt", "SECRET");
  // This file and the secret do exist, so refusing them cannot come from a missing file.
  write_file(share / ".hidden", "H");
  // Names are judged after decoding: %2E%2E is "..", %5C a backslash, %3A a colon, and %FF%FE is
  // not valid UTF-8.
  for (std::string target : {"..", "%2E%2E", ".", ".hidden", "a%2Fb", "..%2Fsecret.txt", "a%5Cb", "C:foo", "C%3A%5Cx",
                             "x%00y", "%00", "%FF%FE"}) {
    SCOPED_TRACE(target);
    auto res = get(target);
    EXPECT_EQ(res.status, http::status::bad_request);
    EXPECT_EQ(res.body, "");
    EXPECT_FALSE(res.stream);
  }
}

TEST_F(ShareTest, NothingOutsideTheFolderIsReachedThroughLinksOrSpecialFiles) {
  write_file(f.dir.path / "secret.txt", "SECRET");
  // The target exists and can be read, so the 404 is due to the link itself.
  fs::create_symlink(f.dir.path / "secret.txt", share / "link.txt");
  fs::create_directory_symlink(f.dir.path, share / "up");
  fs::create_directories(share / "folder");
  // An ordinary blocking open of a pipe nobody writes to would hang, so the route has to turn it
  // down without waiting.
  ASSERT_EQ(::mkfifo((share / "pipe").c_str(), 0600), 0);
  // Each of these gets the same answer as a missing file, so the reply does not tell that
  // something is there.
  for (std::string name : {"link.txt", "up", "folder", "pipe", "missing.txt"}) {
    SCOPED_TRACE(name);
    auto res = get(name);
    EXPECT_EQ(res.status, http::status::not_found);
    EXPECT_EQ(res.body, "");
  }
  // A link beside the executable is refused too, even under the manifest's name.
  write_file(f.dir.path / "elsewhere.json", R"({"exe_url":"x"})");
  fs::create_symlink(f.dir.path / "elsewhere.json", program / "pc-update.json");
  EXPECT_EQ(get("pc-update.json").status, http::status::not_found);
}

TEST(ShareNames, PlainNameRules) {
  EXPECT_TRUE(is_plain_share_name("a.txt"));
  EXPECT_TRUE(is_plain_share_name("3f2a-报告.pdf"));
  // Two dots are refused only as the whole name; inside a longer one they are harmless letters.
  EXPECT_TRUE(is_plain_share_name("a..b"));
  // The explicit length 3 keeps the zero byte in the name; a plain literal would end at "a".
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", ".x", "a/b", "a\\b", "c:", std::string("a\0b", 3), "\xff"}) {
    EXPECT_FALSE(is_plain_share_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane::server
