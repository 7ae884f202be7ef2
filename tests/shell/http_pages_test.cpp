/*
 * Checks the helpers that decide how a page request is answered: which bytes it asks for, whether
 * its host, cookie and origin match the running server, and what its target holds. The range test
 * is a table, while the header checks reuse one request and replace a single field at a time.
 */
#include "shell/http_pages.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

TEST(UiPages, ByteRanges) {
  struct Case {
    std::string header;
    std::uint64_t size;
    RangeResult result;
    std::uint64_t first, last;
  };
  // Both ends are inclusive, so "bytes=-3" of 10 gives 7 to 9. Ends past the data are clamped.
  // Several ranges or another unit count as no range at all, while a malformed or out-of-reach one
  // is unsatisfiable.
  const Case cases[] = {
      {"", 10, RangeResult::None, 0, 0},
      {"bytes=0-4", 10, RangeResult::Ok, 0, 4},
      {"bytes=5-", 10, RangeResult::Ok, 5, 9},
      {"bytes=-3", 10, RangeResult::Ok, 7, 9},
      {"bytes=-30", 10, RangeResult::Ok, 0, 9},
      {"bytes=8-100", 10, RangeResult::Ok, 8, 9},
      {"bytes=10-", 10, RangeResult::Unsatisfiable, 0, 0},
      {"bytes=5-4", 10, RangeResult::Unsatisfiable, 0, 0},
      {"bytes=a-4", 10, RangeResult::Unsatisfiable, 0, 0},
      {"bytes=-0", 10, RangeResult::Unsatisfiable, 0, 0},
      {"bytes=0-1,3-4", 10, RangeResult::None, 0, 0},
      {"items=0-1", 10, RangeResult::None, 0, 0},
      {"bytes=0-", 0, RangeResult::Unsatisfiable, 0, 0},
      {"bytes=18446744073709551616-", 10, RangeResult::Unsatisfiable, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange r;
    EXPECT_EQ(parse_range(c.header, c.size, r), c.result) << c.header;
    // The bounds are compared for Ok alone; the zeros in other rows are fillers.
    if (c.result == RangeResult::Ok) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(UiPages, CookieAndHostChecks) {
  UiAuth auth{4321, "abc"};
  Request req;
  req.set(http::field::host, "127.0.0.1:4321");
  EXPECT_TRUE(host_allowed(req, auth));
  req.set(http::field::host, "LOCALHOST:4321");
  EXPECT_TRUE(host_allowed(req, auth));
  // The port is part of the match, and text after it spoils it.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:4322", "evil.example:4321", "127.0.0.1:4321.evil", ""}) {
    req.set(http::field::host, bad);
    EXPECT_FALSE(host_allowed(req, auth)) << bad;
  }
  req.set(http::field::cookie, "x=1; corvane_ui=abc");
  EXPECT_TRUE(has_token_cookie(req, auth));
  // Name and value must both match in full; a prefix or a longer name fails.
  for (const char* bad : {"corvane_ui=abd", "corvane_ui=ab", "corvane_uix=abc", "corvane_ui", ""}) {
    req.set(http::field::cookie, bad);
    EXPECT_FALSE(has_token_cookie(req, auth)) << bad;
  }
  req.set(http::field::origin, "http://127.0.0.1:4321");
  EXPECT_TRUE(origin_allowed(req, auth));
  for (const char* bad : {"null", "http://evil.example", "https://127.0.0.1:4321", "http://127.0.0.1:1"}) {
    req.set(http::field::origin, bad);
    EXPECT_FALSE(origin_allowed(req, auth)) << bad;
  }
}

TEST(UiPages, QueryParameters) {
  EXPECT_EQ(query_param("/?token=abc&window=main", "window"), "main");
  // Percent escapes are decoded to bytes, so %E4%BD%A0 becomes one UTF-8 character.
  EXPECT_EQ(query_param("/asset?path=%2Ftmp%2F%E4%BD%A0.png", "path"), "/tmp/你.png");
  EXPECT_EQ(query_param("/?token=abc", "window"), std::nullopt);
  EXPECT_EQ(target_path("/asset?path=x"), "/asset");
}

}  // namespace
}  // namespace corvane::shell
