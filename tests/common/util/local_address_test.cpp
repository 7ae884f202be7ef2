/*
 * Tests address parsing, the choice of the local address and the broadcast targets on made-up
 * interface lists, so the results do not depend on the machine's network. The helpers turn dotted
 * text into addresses and back, which keeps the tables readable. The order of the interfaces
 * matters in both tables.
 */
#include "common/util/local_address.hpp"

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

// A bad literal fails the test and names itself, then yields a default address so that the rest of
// the table can still be built.
Ipv4Address ip(std::string_view text) {
  auto a = Ipv4Address::parse(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(Ipv4Address{});
}

Ipv4Interface iface(std::string_view address, std::string_view mask) { return {"if", ip(address), ip(mask)}; }

std::vector<std::string> texts(const std::vector<Ipv4Address>& list) {
  std::vector<std::string> out;
  for (auto a : list) out.push_back(a.text());
  return out;
}

TEST(Ipv4Address, ParsesAndWritesDottedDecimal) {
  // The first octet lands in the top byte: 192, 168, 1, 20 are C0, A8, 01, 14.
  EXPECT_EQ(ip("192.168.1.20").value, 0xC0A80114u);
  EXPECT_EQ(ip("192.168.1.20").text(), "192.168.1.20");
  EXPECT_EQ(Ipv4Address{0}.text(), "0.0.0.0");
  EXPECT_EQ(kLimitedBroadcast.text(), "255.255.255.255");
  EXPECT_FALSE(Ipv4Address::parse("256.1.1.1"));
  EXPECT_FALSE(Ipv4Address::parse("1.2.3"));
  EXPECT_FALSE(Ipv4Address::parse(""));
}

TEST(ChooseLocalIp, ProbeThenInterfacesThenLoopback) {
  struct Case {
    std::optional<std::string> probed;
    std::vector<Ipv4Interface> interfaces;
    std::string expect;
  };
  const Case cases[] = {
      {"10.1.2.3", {iface("192.168.1.20", "255.255.255.0")}, "10.1.2.3"},
      {"169.254.9.9", {}, "169.254.9.9"},  // the probe excludes only loopback
      {std::nullopt,
       {iface("127.0.0.1", "255.0.0.0"), iface("169.254.3.4", "255.255.0.0"), iface("192.168.1.20", "255.255.255.0"),
        iface("10.0.0.5", "255.0.0.0")},
       "192.168.1.20"},
      {std::nullopt, {iface("169.254.3.4", "255.255.0.0")}, "127.0.0.1"},
      {std::nullopt, {}, "127.0.0.1"},
      {"127.0.0.2", {iface("10.0.0.5", "255.0.0.0")}, "10.0.0.5"},
  };
  for (const Case& c : cases) {
    std::optional<Ipv4Address> probed;
    // Left empty when the row has no probed text, which stands for a probe that found nothing.
    if (c.probed) probed = ip(*c.probed);
    EXPECT_EQ(choose_local_ip(probed, c.interfaces), c.expect);
  }
}

TEST(BroadcastTargets, DirectedBroadcastPerInterface) {
  struct Case {
    std::vector<Ipv4Interface> interfaces;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {{iface("192.168.1.20", "255.255.255.0"), iface("10.0.0.5", "255.0.0.0")},
       {"255.255.255.255", "192.168.1.255", "10.255.255.255"}},
      {{iface("172.16.0.9", "255.255.255.255")}, {"255.255.255.255"}},
      {{iface("172.16.0.9", "0.0.0.0")}, {"255.255.255.255"}},
      {{iface("127.0.0.1", "255.0.0.0")}, {"255.255.255.255"}},
      {{iface("169.254.3.4", "255.255.0.0")}, {"255.255.255.255", "169.254.255.255"}},
      {{iface("192.168.1.20", "255.255.255.0"), iface("192.168.1.21", "255.255.255.0")},
       {"255.255.255.255", "192.168.1.255", "192.168.1.255"}},
      {{iface("10.0.0.1", "255.255.255.252")}, {"255.255.255.255", "10.0.0.3"}},
      {{}, {"255.255.255.255"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(broadcast_targets(c.interfaces)), c.expect);
}

}  // namespace
}  // namespace corvane::util
