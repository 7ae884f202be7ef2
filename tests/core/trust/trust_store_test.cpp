/*
 * Checks the store of trusted peers against its JSON file: loading it, changing levels, listing in
 * nickname order and surviving a damaged file. A change goes through set_peer_trust, which writes
 * the file and returns the sorted list, while the peers member keeps the order of loading. Each
 * test works in its own temporary folder and reads back either the store, the file or both.
 */
#include "core/trust/trust_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

std::vector<std::string> nicknames(const std::vector<TrustedPeer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.nickname);
  return out;
}

TEST(TrustStore, SetPeerTrust) {
  TempDir dir;
  auto store = load_trust_store(dir.path / "trust.json");
  EXPECT_TRUE(store->peers.empty());
  store->set_peer_trust("a", "", TrustLevel::Trusted);
  auto list = store->set_peer_trust("b", "Bob", TrustLevel::Paired);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");  // empty nickname sorts first
  const auto since = list[1].since;
  list = store->set_peer_trust("b", "", TrustLevel::Trusted);  // empty keeps the name
  EXPECT_EQ(list[1].nickname, "Bob");
  EXPECT_EQ(list[1].level, TrustLevel::Trusted);
  // Changing the level or the name keeps the time the peer was first added.
  EXPECT_EQ(list[1].since, since);
  list = store->set_peer_trust("b", "Robert", TrustLevel::Paired);
  EXPECT_EQ(list[1].nickname, "Robert");
  EXPECT_EQ(store->trust_level("b"), TrustLevel::Paired);
  EXPECT_EQ(store->trust_level("zzz"), TrustLevel::None);

  // Level 0 for an unknown id still rewrites the file.
  fs::remove(dir.path / "trust.json");
  store->set_peer_trust("zzz", "", TrustLevel::None);
  EXPECT_TRUE(fs::exists(dir.path / "trust.json"));

  auto again = load_trust_store(dir.path / "trust.json");
  // A reload must give back equal entries in equal order, so no field may be lost in writing.
  EXPECT_EQ(again->peers, store->peers);
  std::ifstream in(dir.path / "trust.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"nickname\": \"\",\n    \"level\": 1,"));
}

TEST(TrustStore, DuplicatesAndSorting) {
  TempDir dir;
  // The id "x" appears twice, and some entries lack a since or a nickname. Loading keeps all five
  // and fills the gaps with 0 and an empty name.
  std::ofstream(dir.path / "trust.json")
      << R"([{"id":"x","nickname":"b","level":1},{"id":"y","nickname":"Zed","level":1,"since":5},)"
         R"({"id":"x","nickname":"alice","level":1},{"id":"z","nickname":"B","level":2},{"id":"w","level":1}])";
  auto store = load_trust_store(dir.path / "trust.json");
  ASSERT_EQ(store->peers.size(), 5u);
  EXPECT_EQ(store->peers[4].nickname, "");
  EXPECT_EQ(store->peers[4].since, 0);
  // The order is by character code, so capitals come before small letters: "Zed" precedes "alice".
  // Both levels are listed.
  EXPECT_EQ(nicknames(store->trusted_peers_sorted()), (std::vector<std::string>{"", "B", "Zed", "alice", "b"}));
  store->set_peer_trust("x", "", TrustLevel::Paired);
  EXPECT_EQ(store->peers[0].level, TrustLevel::Paired);
  EXPECT_EQ(store->peers[2].level, TrustLevel::Trusted);  // only the first entry of the id changes
  store->set_peer_trust("x", "", TrustLevel::None);
  EXPECT_EQ(store->peers.size(), 3u);  // both removed
}

TEST(TrustStore, DamagedFileIsSetAside) {
  TempDir dir;
  // One bad entry spoils the whole file: a missing level, cut-off JSON and a level of 256 each
  // load as an empty store.
  for (const char* text : {R"([{"id":"x","nickname":"n"}])", "{", R"([{"id":"x","level":256}])"}) {
    std::ofstream(dir.path / "trust.json") << text;
    auto store = load_trust_store(dir.path / "trust.json");
    EXPECT_TRUE(store->peers.empty()) << text;
    EXPECT_FALSE(fs::exists(dir.path / "trust.json")) << text;
    // Saving creates a new trust.json, and the copy set aside must still be there afterwards.
    store->set_peer_trust("n", "new", TrustLevel::Trusted);
    std::size_t kept = 0;
    for (const auto& e : fs::directory_iterator(dir.path))
      kept += e.path().filename().string().starts_with("trust.json.corrupt-");
    EXPECT_GE(kept, 1u);
    // The folder is shared by the three rounds; a copy left from an earlier one would satisfy the
    // count of the next.
    for (const auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
  }
}

}  // namespace
}  // namespace corvane
