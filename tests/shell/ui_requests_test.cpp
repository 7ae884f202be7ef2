// The UI server's answers, decided without sockets: one request each,
// through the same handler the server runs.
#include "shell/ui_requests.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "shell/assets.hpp"
#include "support/recording_app.hpp"

namespace corvane::shell {
namespace {

// Kept as a C string although assets are bytes: the entries below cut the closing NUL off with
// sizeof - 1, while page_body in the route test needs it to find the end.
const unsigned char kPage[] = "<!doctype html><div id=root></div>";
const unsigned char kScript[] = "console.log(1)";
// The lengths leave the NUL out, so the script is served as 14 bytes, not 15; one more would break
// both the body and the Content-Length checks.
const Asset kTestAssets[] = {{"/index.html", {kPage, sizeof kPage - 1}},
                             {"/assets/app.js", {kScript, sizeof kScript - 1}}};

// Exact match on the whole path, with nullptr for an unknown one, which the handler has to turn
// into a 404 (see "asset missing"). The pointer leads into a static table, so it stays valid after
// the call.
const Asset* test_asset(std::string_view path) {
  for (const auto& a : kTestAssets)
    if (a.path == path) return &a;
  return nullptr;
}

// Port and token of the imagined server. The constants below repeat them as literals, so a change
// here must be carried into kHost, kCookie, kOrigin, kCsp and the Set-Cookie value of the route
// test.
const UiAuth kAuth{4321, "0123abcd"};
const std::string kHost = "127.0.0.1:4321";
const std::string kCookie = "corvane_ui=0123abcd";
const std::string kOrigin = "http://127.0.0.1:4321";
// Compared as one whole string, so a changed order or space in the server's policy fails too. The
// ws: sources name the port of kAuth, while images and media may come from any port of 127.0.0.1.
const std::string kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
    "http://127.0.0.1:*; media-src 'self' blob: http://127.0.0.1:*; font-src 'self' data:; connect-src 'self' "
    "ws://127.0.0.1:4321 ws://localhost:4321; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

// One request in short form. The defaults make a GET with the right Host and nothing else, so a
// case names only what differs. Designated initializers must follow the order of declaration:
// moving a field here breaks the cases that name it.
struct Head {
  http::verb method = http::verb::get;
  std::string target;
  std::string host = kHost;
  std::string cookie;
  std::string origin;
  bool upgrade = false;
  std::string range;
  std::string connection;
  std::vector<std::pair<std::string, std::string>> extra;  // more headers, as a browser sends them
};

// Builds an HTTP/1.1 request (11) from a Head. An empty string means that the header is left out,
// not sent empty; that is how "no Host" and "upgrade without Origin" are made.
Request make(const Head& h) {
  Request req{h.method, h.target, 11};
  if (!h.host.empty()) req.set(http::field::host, h.host);
  if (!h.cookie.empty()) req.set(http::field::cookie, h.cookie);
  if (!h.origin.empty()) req.set(http::field::origin, h.origin);
  if (!h.range.empty()) req.set(http::field::range, h.range);
  // The fields a WebSocket client must send in its opening handshake. They take the place of
  // h.connection, which is ignored for an upgrade. The key can be fixed, since these tests never
  // go on to the handshake's reply.
  if (h.upgrade) {
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
  } else if (!h.connection.empty()) {
    req.set(http::field::connection, h.connection);
  }
  // Comes last, and set() replaces a field of the same name, so an entry here would win over the
  // ones made above.
  for (const auto& [name, value] : h.extra) req.set(name, value);
  return req;
}

// Reads the part of the file that the answer announces, the way a sender would: for "bytes=2-4"
// that is offset 2 and length 3, giving "234". pread takes the offset itself and leaves the
// descriptor's position alone. A short read gives a shorter string and an error gives an empty
// one, so missing bytes show up when the bodies are compared.
std::string read_file_body(const FileBody& file) {
  std::string out(file.length, '\0');
  const auto got = ::pread(file.fd.get(), out.data(), out.size(), static_cast<off_t>(file.offset));
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

// Runs a table of requests through handle_ui_request and compares status, closing, body and chosen
// headers. The files are made first because the handler looks them up on disk.
TEST(UiRequests, AnswersByRoute) {
  test_support::TempDir dir;
  // The temporary stream closes at the end of the statement, so the bytes are on disk before any
  // request. Each byte is the digit of its own offset, which lets a range be read off its body.
  // The blank in the name makes the request depend on percent-decoding.
  std::ofstream(dir.path / "a b.txt") << "0123456789";
  // Opening the stream is enough to create the file with no bytes in it; the extension is what the
  // expected video/mp4 type rests on.
  std::ofstream(dir.path / "empty.mp4").flush();
  // Files a peer may have sent: pages of their own, were they served as such.
  for (const char* name : {"report.html", "report.HTM", "pic.svg", "feed.xml", "page.xhtml"})
    std::ofstream(dir.path / name) << "<script>steal()</script>";
  // Must succeed for the FIFO case to mean something: a missing file is answered with 404 as well,
  // so that case would pass without any FIFO.
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  const std::string base = dir.path.string();
  const std::string text = "/asset?path=" + base + "/a%20b.txt";

  using H = std::vector<std::pair<std::string, std::string>>;  // "" as value: the header is absent
  // One row: a request and the answer it must get. Only the headers listed are compared, so a row
  // with none says nothing about them. Rows that leave out the last field expect the body inside
  // the response itself.
  struct Case {
    std::string name;
    Head head;
    http::status status;
    // In the table the 403 and 405 answers end the connection, while 400, 404 and 416 leave it
    // open. It stays false when the client asked for the end with "Connection: close"; that row
    // looks at the answer's Connection header instead.
    bool close;  // the connection ends after the answer
    std::string body;
    H headers;
    bool file = false;  // the body is streamed from the file
  };
  // Headers of the short refusals and errors. no-store matters here because the same address may
  // succeed a moment later, once the cookie is set.
  const H plain{{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  // Headers of the page, the same whether it was opened by token or by cookie: the "page by
  // cookie" row expects Set-Cookie again. HttpOnly keeps the token from the page's scripts, and
  // SameSite=Strict keeps the browser from sending it along with requests of other sites.
  const H page{{"Content-Type", "text/html; charset=utf-8"},
               {"Cache-Control", "no-store"},
               {"Content-Security-Policy", kCsp},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"},
               {"Set-Cookie", "corvane_ui=0123abcd; Path=/; HttpOnly; SameSite=Strict"}};
  // Built up to the NUL at the end of kPage, which gives the same bytes as the asset entry with
  // its sizeof - 1.
  const std::string page_body(reinterpret_cast<const char*>(kPage));
  const auto st = http::status::ok;
  const Case cases[] = {
      // The page: the token in the query or the cookie.
      {"page without token", {.target = "/"}, http::status::forbidden, true, "", plain},
      {"page with a wrong token", {.target = "/?token=0123abce"}, http::status::forbidden, true, "", plain},
      {"page with a shorter token", {.target = "/?token=0123abc"}, http::status::forbidden, true, "", plain},
      {"page with a wrong cookie", {.target = "/", .cookie = "corvane_ui=x"}, http::status::forbidden, true, "", plain},
      {"token sets the cookie", {.target = "/?token=0123abcd&window=main"}, st, false, page_body, page},
      {"index by token", {.target = "/index.html?token=0123abcd"}, st, false, page_body, page},
      {"page by cookie", {.target = "/", .cookie = "x=1; " + kCookie}, st, false, page_body, page},
      {"localhost Host", {.target = "/?token=0123abcd", .host = "localhost:4321"}, st, false, page_body, page},
      // Host: the loopback names on this port only, before anything else.
      {"foreign Host", {.target = "/?token=0123abcd", .host = "evil.example:4321"}, http::status::forbidden, true, ""},
      {"other port", {.target = "/?token=0123abcd", .host = "127.0.0.1:4322"}, http::status::forbidden, true, ""},
      {"no Host", {.target = "/?token=0123abcd", .host = ""}, http::status::forbidden, true, ""},
      // Only GET is served; HEAD too is refused.
      {"POST",
       {.method = http::verb::post, .target = "/", .cookie = kCookie},
       http::status::method_not_allowed,
       true,
       "",
       plain},
      {"HEAD",
       {.method = http::verb::head, .target = "/assets/app.js", .cookie = kCookie},
       http::status::method_not_allowed,
       true,
       ""},
      // The embedded front end needs the cookie.
      {"asset without cookie", {.target = "/assets/app.js"}, http::status::forbidden, true, "", plain},
      {"asset with token only", {.target = "/assets/app.js?token=0123abcd"}, http::status::forbidden, true, ""},
      {"asset",
       {.target = "/assets/app.js", .cookie = kCookie},
       st,
       false,
       "console.log(1)",
       {{"Content-Type", "text/javascript; charset=utf-8"},
        {"Cache-Control", "max-age=31536000, immutable"},
        {"X-Content-Type-Options", "nosniff"},
        {"Set-Cookie", ""}}},
      {"asset missing", {.target = "/assets/missing.js", .cookie = kCookie}, http::status::not_found, false, "", plain},
      {"unknown path", {.target = "/nothing", .cookie = kCookie}, http::status::not_found, false, ""},
      {"connection close asked",
       {.target = "/nothing", .cookie = kCookie, .connection = "close"},
       http::status::not_found,
       false,
       "",
       {{"Connection", "close"}}},
      // Local files with byte ranges.
      {"file without cookie", {.target = text}, http::status::forbidden, true, ""},
      {"file whole",
       {.target = text, .cookie = kCookie},
       st,
       false,
       "0123456789",
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"},
        {"Content-Length", "10"},
        {"Content-Range", ""},
        {"Content-Security-Policy", "sandbox; default-src 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cross-Origin-Resource-Policy", "same-origin"}},
       true},
      // A file that would be a page of this origin is never served as one.
      {"HTML file opened as a page",
       {.target = "/asset?path=" + base + "/report.html", .cookie = kCookie, .extra = {{"Sec-Fetch-Dest", "document"}}},
       st,
       false,
       "<script>steal()</script>",
       {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Security-Policy", "sandbox; default-src 'none'"}},
       true},
      {"HTML file in capitals",
       {.target = "/asset?path=" + base + "/report.HTM", .cookie = kCookie},
       st,
       false,
       "<script>steal()</script>",
       {{"Content-Type", "text/plain; charset=utf-8"}},
       true},
      {"XML file",
       {.target = "/asset?path=" + base + "/feed.xml", .cookie = kCookie},
       st,
       false,
       "<script>steal()</script>",
       {{"Content-Type", "text/plain; charset=utf-8"}},
       true},
      {"XHTML file",
       {.target = "/asset?path=" + base + "/page.xhtml", .cookie = kCookie},
       st,
       false,
       "<script>steal()</script>",
       {{"Content-Type", "text/plain; charset=utf-8"}},
       true},
      {"SVG opened as a page",
       {.target = "/asset?path=" + base + "/pic.svg", .cookie = kCookie, .extra = {{"Sec-Fetch-Dest", "document"}}},
       st,
       false,
       "<script>steal()</script>",
       {{"Content-Type", "text/plain; charset=utf-8"}},
       true},
      {"SVG without a destination",
       {.target = "/asset?path=" + base + "/pic.svg", .cookie = kCookie},
       st,
       false,
       "<script>steal()</script>",
       {{"Content-Type", "text/plain; charset=utf-8"}},
       true},
      // As an <img>, where no script of it runs: the chat's preview.
      {"SVG loaded as an image",
       {.target = "/asset?path=" + base + "/pic.svg", .cookie = kCookie, .extra = {{"Sec-Fetch-Dest", "image"}}},
       st,
       false,
       "<script>steal()</script>",
       {{"Content-Type", "image/svg+xml"}, {"Content-Security-Policy", "sandbox; default-src 'none'"}},
       true},
      // A FIFO would block the open until a writer came.
      {"FIFO", {.target = "/asset?path=" + base + "/fifo", .cookie = kCookie}, http::status::not_found, false, ""},
      // Requests the browser marks as coming from another site or origin.
      {"file for another site",
       {.target = text, .cookie = kCookie, .extra = {{"Sec-Fetch-Site", "same-site"}}},
       http::status::forbidden,
       true,
       ""},
      {"file for a cross-site page",
       {.target = text, .cookie = kCookie, .extra = {{"Sec-Fetch-Site", "cross-site"}}},
       http::status::forbidden,
       true,
       ""},
      {"file from another port's page",
       {.target = text, .cookie = kCookie, .origin = "http://127.0.0.1:4322"},
       http::status::forbidden,
       true,
       ""},
      {"file from a sandboxed page",
       {.target = text, .cookie = kCookie, .origin = "null"},
       http::status::forbidden,
       true,
       ""},
      {"file for the own page",
       {.target = text, .cookie = kCookie, .origin = kOrigin, .extra = {{"Sec-Fetch-Site", "same-origin"}}},
       st,
       false,
       "0123456789",
       {},
       true},
      {"page typed into the address bar",
       {.target = "/?token=0123abcd", .extra = {{"Sec-Fetch-Site", "none"}}},
       st,
       false,
       page_body,
       page},
      {"page from a link on another site",
       {.target = "/?token=0123abcd", .extra = {{"Sec-Fetch-Site", "cross-site"}}},
       http::status::forbidden,
       true,
       ""},
      {"asset for another port's page",
       {.target = "/assets/app.js", .cookie = kCookie, .extra = {{"Sec-Fetch-Site", "same-site"}}},
       http::status::forbidden,
       true,
       ""},
      {"file range",
       {.target = text, .cookie = kCookie, .range = "bytes=2-4"},
       http::status::partial_content,
       false,
       "234",
       {{"Content-Range", "bytes 2-4/10"}, {"Content-Length", "3"}, {"Accept-Ranges", "bytes"}},
       true},
      {"file suffix range",
       {.target = text, .cookie = kCookie, .range = "bytes=-3"},
       http::status::partial_content,
       false,
       "789",
       {{"Content-Range", "bytes 7-9/10"}},
       true},
      {"file open range past the end",
       {.target = text, .cookie = kCookie, .range = "bytes=8-100"},
       http::status::partial_content,
       false,
       "89",
       {{"Content-Range", "bytes 8-9/10"}},
       true},
      {"file range beyond",
       {.target = text, .cookie = kCookie, .range = "bytes=20-"},
       http::status::range_not_satisfiable,
       false,
       "",
       {{"Content-Range", "bytes */10"}, {"Content-Length", "0"}}},
      {"file bad range",
       {.target = text, .cookie = kCookie, .range = "bytes=a-4"},
       http::status::range_not_satisfiable,
       false,
       "",
       {{"Content-Range", "bytes */10"}}},
      {"file multipart range served whole",
       {.target = text, .cookie = kCookie, .range = "bytes=0-1,3-4"},
       st,
       false,
       "0123456789",
       {{"Content-Range", ""}},
       true},
      {"file other unit served whole",
       {.target = text, .cookie = kCookie, .range = "items=0-1"},
       st,
       false,
       "0123456789",
       {},
       true},
      {"empty file",
       {.target = "/asset?path=" + base + "/empty.mp4", .cookie = kCookie},
       st,
       false,
       "",
       {{"Content-Type", "video/mp4"}, {"Content-Length", "0"}},
       true},
      {"empty file with a range",
       {.target = "/asset?path=" + base + "/empty.mp4", .cookie = kCookie, .range = "bytes=0-"},
       http::status::range_not_satisfiable,
       false,
       "",
       {{"Content-Range", "bytes */0"}}},
      {"file missing",
       {.target = "/asset?path=" + base + "/none", .cookie = kCookie},
       http::status::not_found,
       false,
       "",
       plain},
      {"folder", {.target = "/asset?path=" + base, .cookie = kCookie}, http::status::not_found, false, ""},
      {"no path", {.target = "/asset", .cookie = kCookie}, http::status::bad_request, false, "", plain},
      {"empty path", {.target = "/asset?path=", .cookie = kCookie}, http::status::bad_request, false, ""},
      {"path with NUL",
       {.target = "/asset?path=" + base + "/a%00b", .cookie = kCookie},
       http::status::bad_request,
       false,
       ""},
      // The bridge's upgrade checks the cookie and the Origin as well.
      {"upgrade without cookie",
       {.target = "/bridge", .origin = kOrigin, .upgrade = true},
       http::status::forbidden,
       true,
       ""},
      {"upgrade from a foreign Origin",
       {.target = "/bridge", .cookie = kCookie, .origin = "http://evil.example", .upgrade = true},
       http::status::forbidden,
       true,
       ""},
      {"upgrade from another port",
       {.target = "/bridge",
        .cookie = kCookie,
        .origin = "http://127.0.0.1:4322",
        .upgrade = true,
        .extra = {{"Sec-Fetch-Site", "same-site"}}},
       http::status::forbidden,
       true,
       ""},
      {"upgrade without Origin",
       {.target = "/bridge", .cookie = kCookie, .upgrade = true},
       http::status::forbidden,
       true,
       ""},
      {"upgrade elsewhere",
       {.target = "/other", .cookie = kCookie, .origin = kOrigin, .upgrade = true},
       http::status::forbidden,
       true,
       ""},
      {"upgrade with a foreign Host",
       {.target = "/bridge", .host = "evil.example:4321", .cookie = kCookie, .origin = kOrigin, .upgrade = true},
       http::status::forbidden,
       true,
       ""},
      {"bridge without upgrade",
       {.target = "/bridge", .cookie = kCookie, .origin = kOrigin},
       http::status::not_found,
       false,
       ""},
  };
  // Each row gets a request of its own, and the handler is handed no state from the row before, so
  // rows can be added or moved freely.
  for (const auto& c : cases) {
    // Puts the row's name into each failure message. An ASSERT below leaves the whole test, so the
    // rows after it are not run then.
    SCOPED_TRACE(c.name);
    auto outcome = handle_ui_request(make(c.head), kAuth, test_asset);
    // The outcome holds either an answer or a bridge upgrade, and get_if gives null for the other
    // kind. Every row here expects an answer, including those that ask for an upgrade and are
    // refused; the accepted ones are in the next test.
    auto* answer = std::get_if<UiAnswer>(&outcome);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response.result(), c.status);
    EXPECT_EQ(answer->close, c.close);
    // An ASSERT, not an EXPECT, because the next line dereferences the file on the strength of it.
    ASSERT_EQ(answer->file.has_value(), c.file);
    // A file's bytes are not in the response: the answer carries an open descriptor with offset
    // and length, and the body is read from there.
    EXPECT_EQ(c.file ? read_file_body(*answer->file) : answer->response.body(), c.body);
    // Without a file the length must match the body in the response, "0" for an empty refusal. For
    // files the rows that care list Content-Length among their headers.
    if (!c.file) {
      EXPECT_EQ(answer->response[http::field::content_length], std::to_string(c.body.size()));
    }
    // Looking up an absent field gives an empty string, which is why "" in a row stands for a
    // header that must not be there, such as Content-Range on a whole file.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(std::string(answer->response[name]), value) << name;
  }
}

// The accepted side of the bridge checks: right cookie, own Origin and the /bridge path give a
// BridgeUpgrade in place of an answer. Host is sent in capitals and under the other loopback name
// than Origin, so neither the case nor that difference may lead to a refusal.
TEST(UiRequests, UpgradeOpensTheBridgeOfItsWindow) {
  // Target and the window label it must give. Without a window parameter the label is "main"; a
  // given one is percent-decoded, so the three bytes E4 BD A0 come out as one UTF-8 character.
  const std::pair<std::string, std::string> cases[] = {
      {"/bridge?window=screenshot", "screenshot"},
      {"/bridge", "main"},
      {"/bridge?window=%E4%BD%A0", "你"},
  };
  for (const auto& [target, label] : cases) {
    auto outcome = handle_ui_request(
        make({.target = target, .host = "LOCALHOST:4321", .cookie = kCookie, .origin = kOrigin, .upgrade = true}),
        kAuth, test_asset);
    // Null if the request was refused with an answer; the ASSERT stops before the label is read
    // through it.
    auto* upgrade = std::get_if<BridgeUpgrade>(&outcome);
    ASSERT_TRUE(upgrade) << target;
    EXPECT_EQ(upgrade->label, label);
  }
}

}  // namespace
}  // namespace corvane::shell
