// The remote-access routes of the owner and the visitor, run through the
// route table without sockets, over real folders of a temporary data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n/translations.hpp"
#include "common/util/percent.hpp"
#include "core/remote_access/end_sessions.hpp"
#include "core/remote_access/shared_roots.hpp"
#include "core/remote_access/sweep.hpp"
#include "net/server/remote/file_route.hpp"
#include "net/server/remote/owner_routes.hpp"
#include "support.hpp"

namespace corvane::server {
namespace {

using namespace testing;
using nlohmann::json;

constexpr std::string_view kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Hands requests straight to the router and runs the resulting coroutine on the fixture. A test
// therefore holds the PeerResponse itself and decides when its stream is read or dropped, which is
// how endings and interruptions are staged without a connection.
struct RemoteRoutes : ::testing::Test {
  Fixture f;
  Router router{remote_access_routes()};
  // Built from the fixture's folder, so f must be declared first.
  fs::path root = f.dir.path / "shared";

  RemoteRoutes() {
    write_file(root / "a.txt", "alpha");
    write_file(root / "sub" / "b.bin", std::string(5000, 'x'));
    // Sits beside the shared root, within reach of a ".." or a symlink.
    fs::create_directories(f.dir.path / "outside");
    write_file(f.dir.path / "outside" / "secret.txt", "secret");
    grant("visitor-1", std::string(kToken));
  }

  // fs::canonical throws for a path that does not exist, so the constructor writes the files under
  // the root before it calls this. Sessions differ by visitor and token but share one root and one
  // address.
  void grant(std::string visitor, std::string token) {
    f.state->remote.granted_sessions.put(visitor, GrantedSession{.token = std::move(token),
                                                                 .peer_name = "Vera",
                                                                 .ip = "192.168.1.20",
                                                                 .roots = {fs::canonical(root)},
                                                                 .port = 47811});
  }

  PeerResponse get(std::string target, std::vector<std::pair<http::field, std::string>> headers = {}) {
    auto req = make_request(http::verb::get, target, {}, "");
    for (auto& [k, v] : headers) req.message.set(k, v);
    return f.run(router.handle(f.ctx(), req));
  }
  // The default client address is the one stored in the granted session; tests pass another to
  // speak as a different device.
  PeerResponse post(std::string target, const json& body, tcp::endpoint client = endpoint("192.168.1.20")) {
    auto req = make_request(http::verb::post, target, body.dump(), "application/json", client);
    return f.run(router.handle(f.ctx(), req));
  }
  static std::string q(std::string_view s) { return util::percent_encode(s); }
  // The flags are appended as they stand and must begin with "&". The path is percent-encoded, so
  // a NUL or a space in it reaches the route intact.
  std::string file_target(const fs::path& p, std::string flags = "", std::string_view token = kToken) {
    return "/api/access/download?token=" + q(token) + "&path=" + q(p.string()) + flags;
  }
  std::vector<std::string> activity_kinds() {
    std::vector<std::string> out;
    for (const auto& a : f.state->remote.shared_activity()) out.push_back(a.kind);
    return out;
  }
  // Covers the events the app still holds, so a test that runs several downloads clears them in
  // between with take_events().
  std::vector<std::string> download_statuses() {
    std::vector<std::string> out;
    for (const auto& p : f.app.payloads("shared-download")) out.push_back(json::parse(p)["status"]);
    return out;
  }
};

// Both ends of a ByteRange are inclusive, so 0-1023 is 1024 bytes. No result means that the value
// cannot be used, whether it is malformed, absent or outside the file.
TEST(ByteRange, ParsesOneRangeAndRefusesEverythingElse) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t size;
    std::optional<ByteRange> want;
  };
  // With 5000 bytes the last offset is 4999. A suffix counts back from the end, so -500 starts at
  // 4500, and -9000 is held at 0. An end of 999999 is cut to 4999, but a start of 5000 has no byte
  // to give and is refused. A leading plus is accepted, while a space, a capital in the unit or a
  // second range is not. The twenty-digit start does not fit in 64 bits and must not wrap round to
  // a small offset.
  const Case cases[] = {
      {"bytes=0-1023", 5000, ByteRange{0, 1023}},
      {"bytes=4990-", 5000, ByteRange{4990, 4999}},
      {"bytes=-500", 5000, ByteRange{4500, 4999}},
      {"bytes=-9000", 5000, ByteRange{0, 4999}},
      {"bytes=0-999999", 5000, ByteRange{0, 4999}},
      {"bytes=+5-9", 5000, ByteRange{5, 9}},
      {"bytes=5000-", 5000, std::nullopt},
      {"bytes=10-5", 5000, std::nullopt},
      {"bytes=-0", 5000, std::nullopt},
      {"bytes=0-9,20-29", 5000, std::nullopt},
      {"Bytes=0-9", 5000, std::nullopt},
      {"bytes= 0-9", 5000, std::nullopt},
      {"bytes=0-9", 0, std::nullopt},
      {std::nullopt, 5000, std::nullopt},
      {"bytes=", 5000, std::nullopt},
      {"bytes=99999999999999999999-", 5000, std::nullopt},
      {"bytes=0-\x7f", 5000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_byte_range(c.value, c.size), c.want) << (c.value ? *c.value : "none");
  }
}

// Letter case does not matter and the last suffix decides, so "archive.tar.gz" is judged as ".gz".
// For std::filesystem a name such as ".hidden" has no extension, which leads to the general binary
// type.
TEST(ContentType, FollowsTheExtensionOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"clip.M4V", "video/mp4"},
      {"a.svg", "image/svg+xml"},
      {"x.mov", "video/quicktime"},
      {"archive.tar.gz", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  // No file is created under /d, so the type cannot come from content.
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for_extension(fs::path("/d") / name), type) << name;
}

TEST_F(RemoteRoutes, PathsOutsideTheRootsAreRefusedAndDeletedFilesAreMissing) {
  // By name both links lie inside the root; only following them shows that they lead out.
  fs::create_symlink(f.dir.path / "outside" / "secret.txt", root / "link.txt");
  fs::create_symlink(f.dir.path / "outside", root / "linkdir");
  const std::string outside = i18n::translate("backend.server.outOfScope");
  struct Case {
    std::string path;
    http::status status;
    std::optional<std::string> body;
  };
  // Scope is judged on the resolved path: "sub/../a.txt" comes back inside and is served,
  // "../outside" is not. The last case begins with the same text as the root but names a sibling
  // folder, so comparing strings by prefix would let it through. A missing file and a folder are
  // within scope, and therefore give 404 with an empty body instead of the scope message.
  const Case cases[] = {
      {(root / "a.txt").string(), http::status::ok, "alpha"},
      {(root / "sub" / ".." / "a.txt").string(), http::status::ok, "alpha"},
      {(root / ".." / "outside" / "secret.txt").string(), http::status::forbidden, outside},
      {(root / "link.txt").string(), http::status::forbidden, outside},
      {(root / "linkdir" / "secret.txt").string(), http::status::forbidden, outside},
      {"shared/a.txt", http::status::forbidden, outside},
      {(root / "a.txt").string() + std::string(1, '\0'), http::status::forbidden, outside},
      {std::string(1, '\0'), http::status::forbidden, outside},
      {(root / "gone.txt").string(), http::status::not_found, ""},
      {(root / "sub").string(), http::status::not_found, ""},
      {(root.string() + "x/a.txt"), http::status::forbidden, outside},
  };
  for (const auto& c : cases) {
    auto res = get(file_target(c.path));
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(body_text(f, res), *c.body) << c.path;
    }
  }
  // A deleted file leaves the session alone.
  EXPECT_TRUE(f.state->remote.granted_sessions.find("visitor-1"));
}

TEST_F(RemoteRoutes, TokensMatchExactlyAndBlankNeverMatches) {
  // With a blank token stored, an empty token in the query would find a session if the lookup
  // merely compared strings.
  grant("visitor-2", "");
  const std::string expired = i18n::translate("backend.server.authExpired");
  // The first value is the real token with a space after it: tokens are not trimmed before they
  // are compared.
  for (std::string token : {std::string(kToken) + " ", std::string(" "), std::string(""), std::string("nope")}) {
    auto res = get(file_target(root / "a.txt", "", token));
    EXPECT_EQ(res.status, http::status::forbidden) << "[" << token << "]";
    EXPECT_EQ(res.body, expired);
    EXPECT_EQ(get("/api/access/list?token=" + q(token) + "&path=").status, http::status::forbidden);
  }
  // A query with no token at all is unreadable and gives 400, unlike a token that matches nothing,
  // which gives 403.
  EXPECT_EQ(get("/api/access/list?path=").status, http::status::bad_request);
  EXPECT_EQ(get("/api/access/list?token=" + q(kToken) + "&enter=true").status, http::status::bad_request);
}

TEST_F(RemoteRoutes, APathHoldingNulIsOutOfScopeOnBothRoutes) {
  const std::string outside = i18n::translate("backend.server.outOfScope");
  const std::string expired = i18n::translate("backend.server.authExpired");
  const std::string folder = q(root.string());
  struct Case {
    std::string query;
    http::status status;
    std::optional<std::string> body;
  };
  // The order of the checks shows in the status: an unreadable query gives 400, then a wrong token
  // gives the expiry message, then a NUL gives the scope message. "%zz" is not a valid escape and
  // wins over the NUL on either side of it. A NUL in a parameter's name is not a path, so it
  // counts as unreadable too.
  const Case cases[] = {
      // A NUL alone would otherwise read as a blank path: the roots.
      {"token=" + q(kToken) + "&path=%00", http::status::forbidden, outside},
      {"token=" + q(kToken) + "&path=" + folder + "%00", http::status::forbidden, outside},
      {"path=" + folder + "%00&token=" + q(kToken) + "&silent=1", http::status::forbidden, outside},
      {"token=" + q(kToken) + "&path=" + folder + "&path=%00", http::status::forbidden, outside},
      // The token still comes first.
      {"token=nope&path=%00", http::status::forbidden, expired},
      // What else is wrong with the query keeps it unreadable.
      {"token=" + q(kToken) + "&path=%00&enter=true", http::status::bad_request, std::nullopt},
      {"token=" + q(kToken) + "&path=%00%zz", http::status::bad_request, std::nullopt},
      {"token=" + q(kToken) + "&path=%zz%00", http::status::bad_request, std::nullopt},
      {"token=" + q(kToken) + "&pa%00th=x", http::status::bad_request, std::nullopt},
      {"path=%00", http::status::bad_request, std::nullopt},
  };
  for (const auto& route : {"/api/access/list?", "/api/access/download?"}) {
    for (const auto& c : cases) {
      auto res = get(route + c.query);
      EXPECT_EQ(res.status, c.status) << route << c.query;
      if (c.body) {
        EXPECT_EQ(body_text(f, res), *c.body) << route << c.query;
      }
    }
  }
  // None of these refusals leaves a trace in the activity or costs the visitor its session.
  EXPECT_TRUE(activity_kinds().empty());
  EXPECT_TRUE(f.state->remote.granted_sessions.find("visitor-1"));
}

TEST_F(RemoteRoutes, PreviewRangesAndDownloadHeaders) {
  const auto file = root / "sub" / "b.bin";
  struct Case {
    std::string flags;
    std::optional<std::string> range;
    http::status status;
    std::string length, content_range, accept, disposition;
  };
  // A range counts only together with preview=1: without it the whole file is sent as an
  // attachment and Accept-Ranges is absent. A start at 5000 in a file of 5000 bytes falls back to
  // the full file with 200. preview=1 also outweighs track and open, and open=2 is treated like a
  // plain download.
  const Case cases[] = {
      {"&preview=1", "bytes=0-1023", http::status::partial_content, "1024", "bytes 0-1023/5000", "bytes", "inline"},
      {"&preview=1", "bytes=-9000", http::status::partial_content, "5000", "bytes 0-4999/5000", "bytes", "inline"},
      {"&preview=1", "bytes=5000-", http::status::ok, "5000", "", "bytes", "inline"},
      {"&preview=1&track=1&open=1", std::nullopt, http::status::ok, "5000", "", "bytes", "inline"},
      {"", "bytes=0-9", http::status::ok, "5000", "", "", "attachment; filename=\"b.bin\""},
      {"&open=2", std::nullopt, http::status::ok, "5000", "", "", "attachment; filename=\"b.bin\""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<http::field, std::string>> headers;
    if (c.range) headers.emplace_back(http::field::range, *c.range);
    auto res = get(file_target(file, c.flags), headers);
    EXPECT_EQ(res.status, c.status) << c.flags;
    EXPECT_EQ(std::to_string(res.body_size()), c.length) << c.flags;
    EXPECT_EQ(header(res, http::field::content_range), c.content_range) << c.flags;
    EXPECT_EQ(header(res, http::field::accept_ranges), c.accept) << c.flags;
    EXPECT_EQ(header(res, http::field::content_disposition), c.disposition) << c.flags;
    // The announced size has to equal what the stream delivers.
    EXPECT_EQ(body_text(f, res).size(), res.body_size());
    EXPECT_TRUE(header(res, http::field::access_control_allow_origin).empty());
  }
  // Previews and unflagged downloads record nothing.
  EXPECT_TRUE(activity_kinds().empty());
  // The body is never read here, so opening a file is recorded when the answer is made.
  auto res = get(file_target(root / "a.txt", "&open=1"));
  EXPECT_EQ(activity_kinds(), std::vector<std::string>{"open"});
}

TEST_F(RemoteRoutes, TrackedDownloadsReportTheirEnding) {
  struct Case {
    std::string name;
    std::string content;
    std::function<void(Fixture&, const std::string&)> during;
    std::vector<std::string> statuses;
    std::string last_activity;
  };
  // "during" runs after the answer is made but before its body is read, so the cancelled case is
  // stopped ahead of the first read. It still reports "downloading" before "canceled".
  const Case cases[] = {
      {"empty.bin", "", nullptr, {"downloading", "done"}, "download-done"},
      {"full.bin", std::string(200 * 1024, 'y'), nullptr, {"downloading", "done"}, "download-done"},
      {"cancelled.bin",
       std::string(200 * 1024, 'z'),
       [](Fixture& fx, const std::string& id) { (*fx.state->remote.shared_downloads.find(id))->cancel(); },
       {"downloading", "canceled"},
       "ended"},
  };
  for (const auto& c : cases) {
    f.app.take_events();
    write_file(root / c.name, c.content);
    const std::string id = "dl-" + c.name;
    auto res = get(file_target(root / c.name, "&track=1&download_id=" + id));
    ASSERT_EQ(res.status, http::status::ok);
    // An empty file has nothing left to send, so its entry may already be gone at this point.
    EXPECT_TRUE(f.state->remote.shared_downloads.find(id) || c.content.empty());
    if (c.during) c.during(f, id);
    const auto got = body_text(f, res);
    // Letting go of the stream settles a download whose body was not read to the end, so it has to
    // come before the checks.
    res.stream.reset();
    auto statuses = download_statuses();
    // Progress may repeat a status. Only neighbours are merged, so downloading, downloading, done
    // becomes downloading, done, while a status that came back later would still show.
    statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
    EXPECT_EQ(statuses, c.statuses) << c.name;
    EXPECT_EQ(f.state->remote.shared_activity().back().kind, c.last_activity) << c.name;
    EXPECT_FALSE(f.state->remote.shared_downloads.find(id)) << c.name;
    // A cancelled body may stop anywhere, so its bytes are not compared.
    if (c.statuses.back() == "done") {
      EXPECT_EQ(got, c.content) << c.name;
    }
  }
}

TEST_F(RemoteRoutes, AVisitorDroppingOffMidwayFailsItsDownload) {
  write_file(root / "big.bin", std::string(300 * 1024, 'q'));
  auto res = get(file_target(root / "big.bin", "&track=1&download_id=d1"));
  // One read of at most 1 KiB gets the transfer going but cannot finish 300 KiB.
  char buf[1024];
  (void)f.run(res.stream->read(std::span<char>(buf, sizeof buf)));
  // Destroying a half-read stream stands for the lost connection. The ending must then be
  // "failed", not "done", and the entry must go.
  res.stream.reset();
  EXPECT_EQ(download_statuses().back(), "failed");
  EXPECT_FALSE(f.state->remote.shared_downloads.find("d1"));
}

// Both downloads register under the same id, and the second takes over the entry. When the first
// one ends it must leave that entry alone, or the running download could no longer be found by its
// id.
TEST_F(RemoteRoutes, ASecondDownloadUnderOneIdKeepsItsEntry) {
  auto first = get(file_target(root / "a.txt", "&track=1&download_id=same"));
  auto second = get(file_target(root / "a.txt", "&track=1&download_id=same"));
  (void)body_text(f, first);
  first.stream.reset();
  EXPECT_TRUE(f.state->remote.shared_downloads.find("same"));
  (void)body_text(f, second);
  second.stream.reset();
  EXPECT_FALSE(f.state->remote.shared_downloads.find("same"));
}

TEST_F(RemoteRoutes, ListingShowsFoldersFirstWithoutLinks) {
  // Files are created before folders and "b" before "A", so the expected order cannot be that of
  // creation. "alink" leads to a folder but is left out of the listing.
  for (auto name : {"b.txt", "A.txt"}) write_file(root / "order" / name, "1");
  for (auto name : {"b", "A"}) fs::create_directories(root / "order" / name);
  fs::create_symlink(f.dir.path / "outside", root / "order" / "alink");
  auto res = get("/api/access/list?token=" + q(kToken) + "&path=" + q((root / "order").string()) + "&enter=1");
  ASSERT_EQ(res.status, http::status::ok);
  std::vector<std::string> names;
  const auto listing = json::parse(res.body);
  for (const auto& e : listing["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "A.txt", "b.txt"}));
  EXPECT_EQ(activity_kinds(), std::vector<std::string>{"browse"});

  // "%20%20" decodes to two spaces, which counts as a blank path and lists the shared roots.
  // silent=1 suppresses the "browse" record even though enter=1 is given, so the activity still
  // holds the one entry from before.
  const auto roots = json::parse(get("/api/access/list?token=" + q(kToken) + "&path=%20%20&silent=1&enter=1").body);
  EXPECT_EQ(roots["path"], "");
  ASSERT_EQ(roots["entries"].size(), 1u);
  EXPECT_EQ(roots["entries"][0]["path"], fs::canonical(root).string());
  EXPECT_EQ(activity_kinds(), std::vector<std::string>{"browse"});
  // A file is within scope but cannot be listed, hence 404 and not 403.
  EXPECT_EQ(get("/api/access/list?token=" + q(kToken) + "&path=" + q((root / "a.txt").string())).status,
            http::status::not_found);
}

TEST(ListingCap, KeepsTheLeadingEntriesThatFitTheAnswer) {
  RemoteListing full{.path = "/data/folder"};
  // Names grow by one letter per entry, so the entries differ in length and the cut cannot be
  // worked out from an average size.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "entry-" + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'n');
    full.entries.push_back(
        {.name = name, .path = "/data/folder/" + name, .is_dir = i < 5, .size = 7u * i, .modified = 1000 + i});
  }
  std::string whole;
  write_remote_listing(full, whole);
  // The answer with no entries is the smallest one possible for this path, and so the lowest limit
  // that can be kept.
  std::string bare;
  write_remote_listing(RemoteListing{.path = full.path}, bare);
  // The limits sit on and beside both edges: the full answer fits at exactly its own size and
  // loses entries one byte below it. At 0 not even the bare answer fits, so the size checks are
  // skipped.
  for (const std::size_t limit : {whole.size() + 1, whole.size(), whole.size() - 1, whole.size() / 2, bare.size() + 1,
                                  bare.size(), std::size_t{0}}) {
    RemoteListing cut = full;
    // Shortens the listing in place and returns how many entries were dropped; kept and dropped
    // must add up to 40.
    const std::size_t left_out = fit_listing(cut, limit);
    std::string answer;
    write_remote_listing(cut, answer);
    EXPECT_EQ(cut.entries.size() + left_out, full.entries.size()) << limit;
    EXPECT_TRUE(std::equal(cut.entries.begin(), cut.entries.end(), full.entries.begin())) << limit;
    EXPECT_EQ(cut.path, full.path);
    if (limit >= bare.size()) {
      EXPECT_LE(answer.size(), limit);
    }
    // The next entry would not have fitted.
    if (left_out > 0 && limit >= bare.size()) {
      // Rebuilds the listing with one entry more than was kept. If that still fitted, the cut
      // would have dropped too much.
      RemoteListing one_more = full;
      one_more.entries.resize(cut.entries.size() + 1);
      std::string longer;
      write_remote_listing(one_more, longer);
      EXPECT_GT(longer.size(), limit);
    }
  }
  RemoteListing exact = full;
  EXPECT_EQ(fit_listing(exact, whole.size()), 0u);
}

TEST_F(RemoteRoutes, RequestsGoToTheirSourceAndReselectOnlyFromTheSession) {
  struct Case {
    std::string from;
    bool reselect;
    std::string source;
    bool admitted;
    bool want_reselect;
  };
  const Case cases[] = {
      // The session's own device asks again: a reselection.
      {"visitor-1", true, "192.168.1.20", true, true},
      // Someone else names it: refused, the session stays.
      {"visitor-1", true, "192.168.1.66", false, false},
      // A reselection without a session is a new request.
      {"newcomer", true, "192.168.1.30", true, false},
  };
  for (const auto& c : cases) {
    // The request id carries the source address, so every case can be looked up under an id of its
    // own.
    auto res = post("/api/access/request",
                    {{"requestId", "r-" + c.source},
                     {"from", c.from},
                     {"fromName", "N"},
                     {"fromIp", "10.9.9.9"},
                     {"fromPort", 47900},
                     {"reselect", c.reselect}},
                    endpoint(c.source));
    const auto pending = f.state->remote.pending_access_requests.find("r-" + c.source);
    EXPECT_EQ(pending.has_value(), c.admitted) << c.source;
    if (!c.admitted) {
      EXPECT_EQ(res.status, http::status::forbidden);
      continue;
    }
    EXPECT_EQ(res.body, R"({"ok":true})");
    EXPECT_EQ(pending->ip, c.source);
    EXPECT_EQ(pending->reselect, c.want_reselect) << c.source;
  }
  EXPECT_TRUE(f.state->remote.granted_sessions.find("visitor-1"));
  // A device the table knows elsewhere cannot be named from here.
  f.add_peer(
      {.id = "known", .nickname = "K", .ip = "192.168.1.40", .port = 47811, .last_seen = 1, .platform = "linux"});
  auto forged = post("/api/access/request", {{"requestId", "r-forged"}, {"from", "known"}, {"fromIp", "192.168.1.40"}},
                     endpoint("192.168.1.66"));
  EXPECT_EQ(forged.status, http::status::forbidden);
  EXPECT_FALSE(f.state->remote.pending_access_requests.find("r-forged"));
  // One pending request per device.
  post("/api/access/request", {{"requestId", "r-second"}, {"from", "visitor-1"}}, endpoint("192.168.1.20"));
  // This is the request admitted in the first case; the later one from visitor-1 has displaced it.
  EXPECT_FALSE(f.state->remote.pending_access_requests.find("r-192.168.1.20"));
  // An id made up of spaces counts as missing.
  auto bad = post("/api/access/request", {{"requestId", "r"}, {"from", "  "}});
  EXPECT_EQ(json::parse(bad.body)["ok"], false);
}

TEST_F(RemoteRoutes, RevokeAndEndingsCloseTheSessionAndItsBodies) {
  // Left unread on purpose, so that a stream is still open when the session is revoked.
  auto body = get(file_target(root / "sub" / "b.bin", "&preview=1"));
  // A token that does not match still gets ok, yet it neither ends the session nor raises an
  // event.
  auto wrong = post("/api/access/revoke", {{"from", "visitor-1"}, {"token", "other"}});
  EXPECT_EQ(wrong.body, R"({"ok":true})");
  EXPECT_TRUE(f.state->remote.granted_sessions.find("visitor-1"));
  EXPECT_TRUE(f.app.payloads("access-shared").empty());

  post("/api/access/revoke", {{"from", "visitor-1"}, {"token", kToken}});
  EXPECT_FALSE(f.state->remote.granted_sessions.find("visitor-1"));
  EXPECT_EQ(activity_kinds().back(), "revoke");
  EXPECT_EQ(json::parse(f.app.payloads("access-shared").back())["status"], "ended");
  // The preview that was streaming ends with the session.
  char buf[16];
  // The read yields no value, although the 5000 bytes of the file have not been sent.
  EXPECT_FALSE(f.run(body.stream->read(std::span<char>(buf, sizeof buf))).has_value());
}

TEST_F(RemoteRoutes, EndingEverythingWithAPeerReachesBothSides) {
  // The peer now stands on both sides: the fixture granted it a session, and this entry is access
  // received from it. Ending must raise one event for either direction.
  f.state->remote.remote_sessions.put("visitor-1",
                                      RemoteGrant{.peer_name = "Vera", .ip = "1.2.3.4", .token = "t", .port = 1});
  // Held until the end of the test, because the entry "x" is looked up below while its stream is
  // still alive.
  auto running = get(file_target(root / "a.txt", "&track=1&download_id=x"));
  end_peer_access_sessions(f.app, *f.state, "visitor-1", "Trust removed");
  EXPECT_EQ(json::parse(f.app.payloads("access-shared").back())["status"], "ended");
  const auto state_event = json::parse(f.app.payloads("access-state").back());
  EXPECT_EQ(state_event["status"], "revoked");
  EXPECT_EQ(state_event["message"], "Trust removed");
  // Ending the sessions sets the flag and leaves the entry in place for the stream to see.
  EXPECT_TRUE((*f.state->remote.shared_downloads.find("x"))->cancelled.load());
  f.app.take_events();
  // With nothing left to end, a repeated call must stay silent, or the interface would be told of
  // the same ending twice.
  end_peer_access_sessions(f.app, *f.state, "visitor-1", "again");
  EXPECT_TRUE(f.app.all_events().empty());
}

TEST_F(RemoteRoutes, TheSweepEndsSessionsOfVisitorsNoLongerHeard) {
  // The peer table makes the difference: visitor-2 is entered there and keeps its session, while
  // visitor-1 has a session but is not added as a peer.
  f.add_peer(
      {.id = "visitor-2", .nickname = "W", .ip = "192.168.1.21", .port = 47811, .last_seen = 1, .platform = "linux"});
  grant("visitor-2", "token-2");
  remote_access::sweep_offline_sessions(f.app, *f.state);
  EXPECT_FALSE(f.state->remote.granted_sessions.find("visitor-1"));
  EXPECT_TRUE(f.state->remote.granted_sessions.find("visitor-2"));
  EXPECT_EQ(activity_kinds().back(), "revoke");
}

// "Database" starts with the letters of "Data" but is not inside it, so it must survive as a root
// of its own. "Data/Photos" is inside and is dropped, and the doubled "Data" collapses to one. The
// result is sorted whatever the input order.
TEST(SharedRoots, NormalisingKeepsOnlyOutermostRoots) {
  TempDir dir;
  for (auto sub : {"Data/Photos", "Database"}) fs::create_directories(dir.path / sub);
  const auto data = fs::canonical(dir.path / "Data");
  const auto photos = fs::canonical(dir.path / "Data/Photos");
  const auto database = fs::canonical(dir.path / "Database");
  EXPECT_EQ(remote_access::normalize_shared_roots({photos, data, data}), std::vector<fs::path>{data});
  EXPECT_EQ(remote_access::normalize_shared_roots({database, data}), (std::vector<fs::path>{data, database}));
  EXPECT_FALSE(remote_access::resolve_shared_root("relative/path"));
  // Outer spaces are trimmed and ".." is resolved, so the result equals the canonical folder.
  EXPECT_EQ(remote_access::resolve_shared_root("  " + (dir.path / "Data" / ".." / "Data").string() + " "), data);
}

TEST(SharedRoots, AFolderOverTheLimitGivesItsFirstEntriesInTheListingOrder) {
  TempDir dir;
  // Created out of order, so the directory's own order is not the listing's.
  for (auto name : {"k.txt", "C.txt", "x.txt", "a.txt", "m.txt", "B.txt", "z.txt", "d.txt", "q.txt", "e.txt"})
    write_file(dir.path / name, "1");
  for (auto name : {"zdir", "Adir"}) fs::create_directories(dir.path / name);
  struct Case {
    std::size_t max;
    std::vector<std::string> names;
  };
  // Folders come before files, and letter case is ignored: B.txt falls between a.txt and C.txt,
  // whereas plain byte order would put both capitals first. The cut has to be made after ordering
  // the entire folder; stopping after the first three entries met on disk could miss "Adir".
  const Case cases[] = {
      {3, {"Adir", "zdir", "a.txt"}},
      {5, {"Adir", "zdir", "a.txt", "B.txt", "C.txt"}},
      {1, {"Adir"}},
      {12, {"Adir", "zdir", "a.txt", "B.txt", "C.txt", "d.txt", "e.txt", "k.txt", "m.txt", "q.txt", "x.txt", "z.txt"}},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so the function must write the count even when it is 0.
    std::size_t left_out = 99;
    std::vector<std::string> names;
    for (const auto& e : remote_access::list_folder_entries(dir.path, &left_out, c.max)) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.max;
    // Ten files and two folders make 12, so a limit of 3 leaves out 9.
    EXPECT_EQ(left_out, 12 - c.names.size()) << c.max;
  }
}

TEST(SharedRoots, DriveRootsTakeSlashHomeAndRealMounts) {
  TempDir dir;
  fs::create_directories(dir.path / "home");
  fs::create_directories(dir.path / "my disk");
  // The table is in the format of Linux mountinfo, where a space in a path is written as the octal
  // escape \040, so the second line has to decode to "my disk". /proc is not a real disk and is
  // left out, and the mount at "/" must not add a second entry for the slash.
  const std::string mounts =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "30 1 8:1 / " +
      (dir.path / "my\\040disk").string() +
      " rw - ext4 /dev/sdb1 rw\n"
      "31 1 8:2 / / rw - ext4 /dev/sda1 rw\n";
  const auto entries = remote_access::drive_roots(dir.path / "home", mounts);
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", (dir.path / "home").string(), (dir.path / "my disk").string()}));
  EXPECT_EQ(entries[0].name, "/");
}

}  // namespace
}  // namespace corvane::server
