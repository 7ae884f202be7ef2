// Real discovery between separate network namespaces (needs root): instances
// find each other, agree on the table, lose a killed one, and keep their
// table right and their loop answering under a flood. Nothing here runs in
// the host namespace; the namespaces are removed even when a check fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "common/util/spawn.hpp"
#include "records/discovery.hpp"
#include "support/netns.hpp"
#include "test_app.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::TempDir;
using corvane::testing::wait_for;

const std::string kPrefix = "10.77.1";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using test_support::TestNetwork;

std::string addr(int host) { return test_support::host_address(kPrefix, host); }

// One discovery_node process and what it last wrote.
class Node {
 public:
  Node(const TestNetwork& net, int host, std::string id, std::string nickname)
      : host_(host), id_(std::move(id)), nickname_(std::move(nickname)) {
    auto pid = net.spawn(host, {DISCOVERY_NODE, id_, nickname_, dir_.path().string()});
    if (pid) pid_ = *pid;
  }
  ~Node() { kill(); }

  bool ready() const {
    return pid_ > 0 && wait_for([&] { return fs::exists(dir_.path() / "ready"); }, 10s);
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    util::wait_program(pid_);
    pid_ = -1;
  }

  // The table and the number of "peers-updated" as of the node's last one.
  std::pair<int, std::map<std::string, PeerInfo>> last_update() const {
    const std::string text = read_text(dir_.path() / "peers");
    const auto newline = text.find('\n');
    if (newline == std::string::npos) return {};
    std::map<std::string, PeerInfo> peers;
    auto list = json::read<std::vector<PeerInfo>>(std::string_view(text).substr(newline + 1));
    if (list)
      for (auto& p : *list) peers[p.id] = p;
    return {std::stoi(text.substr(0, newline)), std::move(peers)};
  }
  std::map<std::string, PeerInfo> peers() const { return last_update().second; }
  int events() const { return last_update().first; }

  int host() const { return host_; }
  const std::string& id() const { return id_; }
  const std::string& nickname() const { return nickname_; }

 private:
  TempDir dir_;
  int host_;
  std::string id_, nickname_;
  pid_t pid_ = -1;
};

// True when `node` lists exactly `others`, each under its own address and
// with what it announces.
bool sees_exactly(const Node& node, std::initializer_list<const Node*> others) {
  auto peers = node.peers();
  if (peers.size() != others.size()) return false;
  for (const Node* o : others) {
    auto it = peers.find(o->id());
    if (it == peers.end()) return false;
    const PeerInfo& p = it->second;
    if (p.nickname != o->nickname() || p.ip != addr(o->host()) || p.port != kDefaultServicePort ||
        p.platform != kAnnouncePlatform) {
      return false;
    }
  }
  return true;
}

class DiscoveryNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    auto ip = util::run_program({"ip", "-V"});
    if (!ip || *ip != 0) GTEST_SKIP() << "the ip program is not available";
  }
};

TEST_F(DiscoveryNetns, InstancesFindAgreeAndLoseEachOther) {
  TestNetwork net("ds", 3, kPrefix);
  ASSERT_TRUE(net.up()) << "scripts/netns up failed";
  Node a(net, 1, "id-aaaa01", "Alice"), b(net, 2, "id-bbbb02", "Bob");
  ASSERT_TRUE(a.ready() && b.ready());
  EXPECT_TRUE(wait_for([&] { return sees_exactly(a, {&b}) && sees_exactly(b, {&a}); }, 3s))
      << "A: " << a.peers().size() << " B: " << b.peers().size();

  Node c(net, 3, "id-cccc03", "陈");
  ASSERT_TRUE(c.ready());
  EXPECT_TRUE(wait_for(
      [&] {
        return sees_exactly(a, {&b, &c}) && sees_exactly(b, {&a, &c}) && sees_exactly(c, {&a, &b});
      },
      3s));

  c.kill();
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for([&] { return sees_exactly(a, {&b}) && sees_exactly(b, {&a}); }, 13s));
  // Not before the silence limit: the last announcement left at most 2 s
  // before the kill.
  EXPECT_GE(std::chrono::steady_clock::now() - killed, 9s);
}

// A device heard for the first time gets an announcement sent straight to
// it, so it need not wait for the next broadcast round to list this one.
TEST_F(DiscoveryNetns, ADeviceHeardForTheFirstTimeIsAnsweredStraightBack) {
  TestNetwork net("ds", 2, kPrefix);
  ASSERT_TRUE(net.up()) << "scripts/netns up failed";
  Node a(net, 1, "id-aaaa01", "Alice");
  ASSERT_TRUE(a.ready());
  EXPECT_EQ(net.run(2, {DISCOVERY_FLOOD, "ask", addr(2), addr(1), "new-peer", "New", a.id()}), 0);
  EXPECT_TRUE(wait_for([&] { return a.peers().contains("new-peer"); }, 2s));
}

TEST_F(DiscoveryNetns, FloodChangesOnlyWhatItShould) {
  TestNetwork net("ds", 3, kPrefix);
  ASSERT_TRUE(net.up()) << "scripts/netns up failed";
  Node a(net, 1, "id-aaaa01", "Alice"), b(net, 2, "id-bbbb02", "Bob");
  ASSERT_TRUE(a.ready() && b.ready());
  ASSERT_TRUE(wait_for([&] { return sees_exactly(a, {&b}) && sees_exactly(b, {&a}); }, 3s));
  const int before = a.events();

  // 10,000 datagrams in a second from host 3, straight at A.
  auto flood = net.spawn(3, {DISCOVERY_FLOOD, "flood", addr(1), a.id(), "10000", "1000"});
  ASSERT_TRUE(flood);
  EXPECT_TRUE(wait_for([&] { return a.peers().contains("flood-peer"); }, 2s));
  // While the flood goes on, a newcomer is heard at once. Like any peer it
  // repeats itself, as a flooded socket may drop a datagram.
  auto newcomer = net.spawn(3, {DISCOVERY_FLOOD, "once", addr(1), "live-peer", "Live", "20"});
  ASSERT_TRUE(newcomer);
  EXPECT_TRUE(wait_for([&] { return a.peers().contains("live-peer"); }, 1s));
  int status = 0;
  EXPECT_EQ(::waitpid(*flood, &status, WNOHANG), 0) << "the flood ended before the check";
  EXPECT_EQ(util::wait_program(*newcomer), 0);
  EXPECT_EQ(util::wait_program(*flood), 0);

  auto peers = a.peers();
  EXPECT_EQ(peers.size(), 3u);
  ASSERT_TRUE(peers.contains(b.id()));
  EXPECT_EQ(peers[b.id()].nickname, "Bob");
  EXPECT_EQ(peers[b.id()].ip, addr(2));
  ASSERT_TRUE(peers.contains("flood-peer"));
  EXPECT_EQ(peers["flood-peer"].nickname, "Flood");
  EXPECT_EQ(peers["flood-peer"].ip, addr(3));  // announced blank: the sender's address
  EXPECT_EQ(peers["flood-peer"].port, 50000);
  // Two real changes, two events: thousands of repeats and refusals gave none.
  EXPECT_EQ(a.events(), before + 2);
  // B, which the flood did not reach, still sees only A.
  EXPECT_TRUE(sees_exactly(b, {&a}));

  EXPECT_EQ(net.run(3, {DISCOVERY_FLOOD, "once", addr(1), "flood-peer", "Renamed"}), 0);
  EXPECT_TRUE(wait_for([&] { return a.peers()["flood-peer"].nickname == "Renamed"; }, 1s));
  EXPECT_EQ(a.events(), before + 3);
}

}  // namespace
}  // namespace corvane
