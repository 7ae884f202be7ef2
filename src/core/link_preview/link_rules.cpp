/*
 * Decides which links, cover addresses and IP addresses the preview code accepts. The URL checks
 * share one parser that yields a lower-case host name only for plain https addresses, then match
 * that host against fixed domain lists. The address check works on numeric IP text alone: it
 * resolves no names, refuses listed IPv4 blocks, and accepts IPv6 only from the global unicast
 * range.
 */
#include "core/link_preview/link_rules.hpp"

#include <arpa/inet.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstring>

namespace corvane::link_preview {
namespace {

// Host names and schemes compare without case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// True for the domain itself or a subdomain. The dot check keeps "notbilibili.com" out of
// "bilibili.com", and the size test keeps its index in range. Both arguments must already be lower
// case.
bool within(std::string_view host, std::string_view domain) {
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

// An address block in host byte order. Bits of net beyond the prefix must be zero, or the
// comparison in v4_public can never match.
struct V4Block {
  std::uint32_t net;
  int bits;
};

// Everything that is not the open internet.
constexpr std::array<V4Block, 14> kV4Blocked{{
    {0x00000000, 8},   // "this" network
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // carrier-grade shared
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 24},  // protocol assignments
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved, broadcast
    {0xC0000200, 24},  // documentation
    {0xC6336400, 24},  // documentation
    {0xCB007100, 24},  // documentation
}};

bool v4_public(std::uint32_t a) {
  for (const auto& b : kV4Blocked) {
    const std::uint32_t mask = b.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - b.bits);
    if ((a & mask) == b.net) return false;
  }
  return true;
}

}  // namespace

std::optional<VideoSite> video_site_of_host(std::string_view host_in) {
  const std::string host = lower(host_in);
  // b23.tv matches only exactly; its subdomains are not accepted.
  if (host == "b23.tv" || within(host, "bilibili.com")) return VideoSite::bilibili;
  if (within(host, "douyin.com") || within(host, "iesdouyin.com")) return VideoSite::douyin;
  return std::nullopt;
}

std::string_view site_name(VideoSite site) {
  switch (site) {
    case VideoSite::bilibili:
      return "bilibili";
    case VideoSite::douyin:
      return "douyin";
  }
  return "douyin";
}

namespace {

// The host name of an https address on the default port, without user info.
std::optional<std::string> https_host(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  if (lower(parsed->scheme()) != "https") return std::nullopt;
  if (parsed->has_port() && parsed->port() != "443") return std::nullopt;
  if (parsed->has_userinfo()) return std::nullopt;
  // IP literals are refused here, so the callers compare only names.
  if (parsed->host_type() != boost::urls::host_type::name) return std::nullopt;
  return lower(parsed->encoded_host());
}

}  // namespace

std::optional<VideoSite> video_site_of_url(std::string_view url) {
  const auto host = https_host(url);
  if (!host) return std::nullopt;
  return video_site_of_host(*host);
}

// Covers may come from the video sites themselves or from the listed image hosts, under the same
// https rules as page links.
bool is_cover_url(std::string_view url) {
  const auto host = https_host(url);
  if (!host) return false;
  if (video_site_of_host(*host)) return true;
  for (std::string_view images : {"hdslb.com", "biliimg.com", "douyinpic.com", "byteimg.com"})
    if (within(*host, images)) return true;
  return false;
}

bool is_public_address(std::string_view ip_in) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string ip(ip_in);
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return v4_public(ntohl(v4.s_addr));
  in6_addr v6{};
  // Text that is neither IPv4 nor IPv6 counts as not public.
  if (inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return false;
  const auto* b = v6.s6_addr;
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped.data(), kMapped.size()) == 0) {
    return v4_public((std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15]);
  }
  static constexpr std::array<unsigned char, 16> kZero{};
  if (std::memcmp(b, kZero.data(), 15) == 0 && (b[15] == 0 || b[15] == 1)) return false;  // unspecified, loopback
  if ((b[0] & 0xfe) == 0xfc) return false;                                                // unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;                                // link-local
  if (b[0] == 0xff) return false;                                                         // multicast
  // This block lies inside the range accepted below, so it needs its own test.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;         // documentation
  // The top three bits must be 001, meaning a first byte from 0x20 to 0x3f.
  return (b[0] & 0xe0) == 0x20;  // only the global unicast range
}

}  // namespace corvane::link_preview
