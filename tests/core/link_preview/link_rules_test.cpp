/*
 * Runs tables of URLs and IP texts through video_site_of_url, is_cover_url and is_public_address
 * and compares the answers with the expected ones. Each of the three suites has the same shape: a
 * case struct pairs an input with its answer, a PrintTo overload names the case in the output, one
 * TEST_P body makes the comparison and INSTANTIATE_TEST_SUITE_P feeds it the rows. The rows share
 * no state, so a new rule can be pinned by adding a row without touching a test body.
 */
#include "core/link_preview/link_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace corvane::link_preview {
namespace {

// An empty site means that the URL must be refused, so one comparison of optionals covers both
// recognised and refused input.
struct UrlCase {
  const char* url;
  std::optional<VideoSite> site;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class VideoUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(VideoUrls, OnlyHttpsPagesOfTheTwoSites) {
  EXPECT_EQ(video_site_of_url(GetParam().url), GetParam().site) << GetParam().url;
}

// The accepted rows show that host case does not matter (B23.TV) and that subdomains count. A name
// matches only as a whole or after a dot: evilbilibili.com ends in the right letters but has no
// dot before them, and bilibili.com.evil.test belongs to evil.test. In the row with an @, the part
// before it is user information, and the host is the number after it.
INSTANTIATE_TEST_SUITE_P(Cases, VideoUrls,
                         ::testing::Values(UrlCase{"https://www.bilibili.com/video/BV1xx411c7mD", VideoSite::bilibili},
                                           UrlCase{"https://B23.TV/abc", VideoSite::bilibili},
                                           UrlCase{"https://m.bilibili.com/video/x", VideoSite::bilibili},
                                           UrlCase{"https://www.douyin.com/video/7", VideoSite::douyin},
                                           UrlCase{"https://v.douyin.com/iAbC/", VideoSite::douyin},
                                           UrlCase{"https://www.iesdouyin.com/share/video/7/", VideoSite::douyin},
                                           // Not the sites, though the names look alike.
                                           UrlCase{"https://evilbilibili.com/video/x", std::nullopt},
                                           UrlCase{"https://bilibili.com.evil.test/", std::nullopt},
                                           UrlCase{"https://douyin.com@10.0.0.1/", std::nullopt},
                                           // Not over HTTPS on its own port, or no name at all.
                                           UrlCase{"http://www.bilibili.com/video/x", std::nullopt},
                                           UrlCase{"https://www.bilibili.com:8443/video/x", std::nullopt},
                                           UrlCase{"https://127.0.0.1/video/x", std::nullopt},
                                           UrlCase{"https://[::1]/", std::nullopt},
                                           UrlCase{"file:///etc/passwd", std::nullopt},
                                           UrlCase{"not a url", std::nullopt}));

// The answer is a plain bool here, because a cover only has to be allowed or refused and the
// caller does not learn which site it belongs to.
struct CoverCase {
  const char* url;
  bool allowed;
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.url; }

class CoverUrls : public ::testing::TestWithParam<CoverCase> {};

// Covers pass for the video sites themselves and also for the hosts that serve their images, so
// this list is wider than the one behind video_site_of_url.
TEST_P(CoverUrls, OnlyTheSitesAndTheirImageHosts) {
  EXPECT_EQ(is_cover_url(GetParam().url), GetParam().allowed) << GetParam().url;
}

// The refused rows each break one condition: the scheme, the port, the end of the host name, the
// dot before it, a number in place of a name, and a well-formed HTTPS host that is simply not
// listed.
INSTANTIATE_TEST_SUITE_P(Cases, CoverUrls,
                         ::testing::Values(CoverCase{"https://i0.hdslb.com/bfs/archive/a.jpg", true},
                                           CoverCase{"https://p3-pc.douyinpic.com/img/a.webp", true},
                                           CoverCase{"https://www.bilibili.com/cover.png", true},
                                           CoverCase{"http://i0.hdslb.com/a.jpg", false},
                                           CoverCase{"https://i0.hdslb.com:8443/a.jpg", false},
                                           CoverCase{"https://hdslb.com.evil.test/a.jpg", false},
                                           CoverCase{"https://evilhdslb.com/a.jpg", false},
                                           CoverCase{"https://192.168.1.1/a.jpg", false},
                                           CoverCase{"https://images.example.com/a.jpg", false}));

// The ip field is text as a resolver or a user might give it, so it may also hold something that
// is no address at all.
struct AddressCase {
  const char* ip;
  bool is_public;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.ip; }

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, NeverThisMachineOrItsNetworks) {
  EXPECT_EQ(is_public_address(GetParam().ip), GetParam().is_public) << GetParam().ip;
}

INSTANTIATE_TEST_SUITE_P(Cases, Addresses,
                         ::testing::Values(AddressCase{"8.8.8.8", true}, AddressCase{"110.43.34.66", true},
                                           AddressCase{"2400:3200::1", true}, AddressCase{"10.1.2.3", false},
                                           AddressCase{"127.0.0.1", false}, AddressCase{"127.255.255.254", false},
                                           AddressCase{"169.254.169.254", false}, AddressCase{"172.16.0.1", false},
                                           AddressCase{"172.31.255.255", false}, AddressCase{"172.32.0.1", true},
                                           AddressCase{"192.168.1.1", false}, AddressCase{"100.64.0.1", false},
                                           AddressCase{"0.0.0.0", false}, AddressCase{"224.0.0.1", false},
                                           AddressCase{"255.255.255.255", false}, AddressCase{"::1", false},
                                           AddressCase{"::", false}, AddressCase{"fe80::1", false},
                                           AddressCase{"fd00::1", false}, AddressCase{"ff02::1", false},
                                           AddressCase{"::ffff:10.0.0.1", false}, AddressCase{"::ffff:8.8.8.8", true},
                                           AddressCase{"localhost", false}, AddressCase{"", false}));

}  // namespace
}  // namespace corvane::link_preview
