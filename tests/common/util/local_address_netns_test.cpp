// Runs the real interface queries inside network namespaces this test makes
// for itself (needs root); the host's own network is never touched.
#include <gtest/gtest.h>

#include "common/util/local_address.hpp"
#include "common/util/spawn.hpp"
#include "support/netns.hpp"

namespace corvane::util {
namespace {

std::vector<std::string> texts(const std::vector<Ipv4Address>& list) {
  std::vector<std::string> out;
  for (auto a : list) out.push_back(a.text());
  return out;
}

class LocalAddressInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only this thread moves into the new namespace; the programs it
    // starts follow it there.
    if (auto why = test_support::isolate_this_thread(); !why.empty()) GTEST_SKIP() << why;
  }

  void ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    auto rc = run_program(args);
    ASSERT_TRUE(rc && *rc == 0) << "ip " << args[1] << " " << args[2] << " failed";
  }

  void veth(const std::string& a, const std::string& b) {
    ip({"link", "add", a, "type", "veth", "peer", "name", b});
    ip({"link", "set", a, "up"});
    ip({"link", "set", b, "up"});
  }
};

TEST_F(LocalAddressInNamespace, WithoutNetworkFallsBackToLoopback) {
  EXPECT_EQ(detect_local_ip(), "127.0.0.1");
  EXPECT_EQ(texts(broadcast_addresses()), (std::vector<std::string>{"255.255.255.255"}));
}

TEST_F(LocalAddressInNamespace, InterfacesGiveAddressAndBroadcastTargets) {
  veth("v0", "v1");
  ip({"addr", "add", "192.168.1.20/24", "dev", "v0"});
  ip({"addr", "add", "10.0.0.5/8", "dev", "v0"});
  ip({"addr", "add", "172.16.0.9/32", "dev", "v0"});
  // No route out: the probe fails and the first listed address is taken.
  EXPECT_EQ(detect_local_ip(), "192.168.1.20");
  EXPECT_EQ(texts(broadcast_addresses()),
            (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.255.255.255"}));
}

TEST_F(LocalAddressInNamespace, LinkLocalCountsOnlyThroughTheProbe) {
  veth("v0", "v1");
  ip({"addr", "add", "169.254.3.4/16", "dev", "v0"});
  EXPECT_EQ(detect_local_ip(), "127.0.0.1");
  ip({"route", "add", "default", "dev", "v0"});
  EXPECT_EQ(detect_local_ip(), "169.254.3.4");
  EXPECT_EQ(texts(broadcast_addresses()), (std::vector<std::string>{"255.255.255.255", "169.254.255.255"}));
}

TEST_F(LocalAddressInNamespace, ProbeFollowsTheRouteNotTheListOrder) {
  veth("v0", "v1");
  veth("v2", "v3");
  ip({"addr", "add", "10.0.0.5/8", "dev", "v0"});
  ip({"addr", "add", "192.168.7.7/24", "dev", "v2"});
  ip({"route", "add", "default", "dev", "v2"});
  EXPECT_EQ(detect_local_ip(), "192.168.7.7");
  // An address that is not IPv4 text leaves only the interface search.
  EXPECT_EQ(detect_local_ip("not an address"), "10.0.0.5");
}

}  // namespace
}  // namespace corvane::util
