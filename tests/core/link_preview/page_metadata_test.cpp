/*
 * Feeds small HTML snippets to read_page_metadata and duration texts to parse_duration. The first
 * merges two sources, the meta tags and the JSON-LD script blocks, into one result, or gives
 * nothing when neither yields a usable card. The second turns a text into seconds and answers 0
 * for whatever it does not accept.
 */
#include "core/link_preview/page_metadata.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace corvane::link_preview {
namespace {

// The title shows that entities are decoded and the ends trimmed, " A &amp; B " becoming "A & B".
// An image address that starts with // has no scheme and gets https.
TEST(PageMetadata, OpenGraphTagsGiveTheCard) {
  const auto got = read_page_metadata(
      R"(<html><head><meta property="og:title" content=" A &amp; B ">)"
      R"(<meta property="og:image" content="//i0.hdslb.com/cover.jpg"><meta name="author" content="Uploader">)"
      R"(<meta property="og:video:duration" content="125"></head><body></body></html>)");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "A & B");
  EXPECT_EQ(got->author, "Uploader");
  EXPECT_EQ(got->duration_seconds, 125);
  EXPECT_EQ(got->cover_url, "https://i0.hdslb.com/cover.jpg");
}

// The tag title wins over the VideoObject's "Other", while author, duration and cover come from
// the script. The Person entry before it in the array is passed over. PT1H2M3S is 3600 + 120 + 3 =
// 3723 seconds.
TEST(PageMetadata, JsonLdFillsWhatTheTagsLeaveOut) {
  const auto got =
      read_page_metadata(R"(<meta property="og:title" content="Tag title">)"
                         R"(<script type="application/ld+json">[{"@type":"Person","name":"no"},)"
                         R"({"@type":"VideoObject","name":"Other","author":{"name":"Creator"},"duration":"PT1H2M3S",)"
                         R"("thumbnailUrl":["https://p3.douyinpic.com/c.jpeg"]}]</script>)");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "Tag title");
  EXPECT_EQ(got->author, "Creator");
  EXPECT_EQ(got->duration_seconds, 3723);
  EXPECT_EQ(got->cover_url, "https://p3.douyinpic.com/c.jpeg");
}

// A bare title element is not enough, JSON that is cut short is dropped without an error, and a
// title of spaces counts as no title.
TEST(PageMetadata, PagesWithoutMetadataGiveNothing) {
  for (const char* html : {"", "<html><head><title>Only a title</title></head></html>",
                           R"(<script type="application/ld+json">{"@type":"VideoObject",</script>)",
                           R"(<meta property="og:title" content="   ">)"}) {
    EXPECT_FALSE(read_page_metadata(html)) << html;
  }
}

// A cover over plain http is left out, but the rest of the card survives.
TEST(PageMetadata, CoversOnlyOverHttpsAndTextsCapped) {
  const std::string long_title(2000, 'x');
  const auto got = read_page_metadata(R"(<meta property="og:title" content=")" + long_title +
                                      R"("><meta property="og:image" content="http://10.0.0.1/c.jpg">)");
  ASSERT_TRUE(got);
  EXPECT_LT(got->title.size(), long_title.size());
  EXPECT_EQ(got->cover_url, "");
}

TEST(PageMetadata, DeeplyNestedJsonIsNoMetadata) {
  // 5000 open brackets would take a recursive parser 5000 levels deep. The block is discarded, and
  // the title from the tag still comes through.
  std::string deep(5000, '[');
  const auto got = read_page_metadata(R"(<meta property="og:title" content="T"><script type="application/ld+json">)" +
                                      deep + "</script>");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->author, "");
}

struct DurationCase {
  const char* text;
  long long seconds;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.text; }

class Durations : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Durations, IsoAndPlainSeconds) {
  EXPECT_EQ(parse_duration(GetParam().text), GetParam().seconds) << GetParam().text;
}

// PT4M5S is 4 * 60 + 5 = 245. Negative numbers, unknown units, a bare PT and day counts all give
// 0, and so does a value that is too large, which is not clamped to some maximum.
INSTANTIATE_TEST_SUITE_P(Cases, Durations,
                         ::testing::Values(DurationCase{"95", 95}, DurationCase{"PT4M5S", 245},
                                           DurationCase{"PT2H", 7200}, DurationCase{"-3", 0}, DurationCase{"PT5X", 0},
                                           DurationCase{"PT", 0}, DurationCase{"P1D", 0}, DurationCase{"", 0},
                                           DurationCase{"PT99999999S", 0}));

}  // namespace
}  // namespace corvane::link_preview
