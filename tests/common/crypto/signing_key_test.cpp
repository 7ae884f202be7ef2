/*
 * Exercises device signing keys through real files in a temporary folder: making or loading a key,
 * signing, verifying, and the hex forms of keys and signatures. The tests get their keys from
 * SigningKey::load_or_create, and what stands at the path decides the outcome. Raw seed bytes give
 * a fixed key, a missing file gives a new key that is then stored, and content of the wrong size
 * gives an error. Two helpers put known bytes into such a file and read back what it holds
 * afterwards.
 */
#include "common/crypto/signing_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace corvane::crypto {
namespace {

namespace fs = std::filesystem;

// Each pair of digits becomes one byte, so "9d61" gives 0x9d and 0x61. A single digit left at the
// end is dropped, and std::stoi throws on a pair such as "zz".
std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SigningKey, KnownAnswerOfTheEd25519Standard) {
  test_support::TempDir dir;
  const fs::path path = dir.path / "device.key";
  // The unnamed stream closes at the end of this statement, so the 32 seed bytes are on disk
  // before load_or_create reads them.
  std::ofstream(path, std::ios::binary) << bytes_of_hex(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto key = SigningKey::load_or_create(path);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(to_hex(key->public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 signing uses no random input, so the same key and message must give exactly these
  // bytes.
  EXPECT_EQ(
      to_hex(key->sign("")),
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b");
}

TEST(SigningKey, MadeOnceWithOwnerOnlyModeAndKeptAcrossStarts) {
  test_support::TempDir dir;
  const fs::path path = dir.path / "device.key";
  auto first = SigningKey::load_or_create(path);
  ASSERT_TRUE(first) << first.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string stored = read_file(path);
  auto again = SigningKey::load_or_create(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), first->public_key());
  EXPECT_EQ(read_file(path), stored);
  // Another file, another device.
  auto other = SigningKey::load_or_create(dir.path / "other.key");
  ASSERT_TRUE(other);
  EXPECT_NE(other->public_key(), first->public_key());
}

TEST(SigningKey, ADamagedKeyFileIsAnErrorAndStaysAsItIs) {
  test_support::TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"short", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "abc"; }},
      {"long", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(33, 'k'); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path / (c.name + ".key");
    c.make(path);
    // Taken before the load, so that a folder replaced by a key file would show below.
    const bool folder = fs::is_directory(path);
    const std::string before = folder ? "" : read_file(path);
    EXPECT_FALSE(SigningKey::load_or_create(path)) << c.name;
    EXPECT_EQ(fs::is_directory(path), folder) << c.name;
    if (!folder) {
      EXPECT_EQ(read_file(path), before) << c.name;
    }
  }
}

TEST(Verify, OnlyTheSignersKeyAndTheSignedBytesPass) {
  test_support::TempDir dir;
  auto key = SigningKey::load_or_create(dir.path / "a.key");
  auto other = SigningKey::load_or_create(dir.path / "b.key");
  ASSERT_TRUE(key && other);
  const std::string message = "corvane-announce\nid-1\n47811\n1700000000000";
  const Signature signature = key->sign(message);
  Signature flipped = signature;
  // One changed bit is enough to spoil a signature.
  flipped[10] ^= 0x01;
  struct Case {
    std::string name;
    PublicKey key;
    std::string message;
    Signature signature;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as signed", key->public_key(), message, signature, true},
      {"another key", other->public_key(), message, signature, false},
      {"another message", key->public_key(), message + "1", signature, false},
      {"a changed signature", key->public_key(), message, flipped, false},
      {"no key at all", PublicKey{}, message, signature, false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.key, c.message, c.signature), c.valid) << c.name;
}

TEST(Hex, RoundTripsAndRefusesWhatIsNotAKey) {
  test_support::TempDir dir;
  auto key = SigningKey::load_or_create(dir.path / "a.key");
  ASSERT_TRUE(key);
  EXPECT_EQ(public_key_from_hex(to_hex(key->public_key())), key->public_key());
  const Signature s = key->sign("x");
  EXPECT_EQ(signature_from_hex(to_hex(s)), s);
  const std::string good = to_hex(key->public_key());
  // In order: empty, one digit short, one digit long, a letter outside hex at the right length,
  // and a "-1" at the end, which a plain number parser would accept as a pair.
  for (const std::string& bad :
       {std::string(), good.substr(1), good + "0", "g" + good.substr(1), good.substr(2) + "-1"})
    EXPECT_FALSE(public_key_from_hex(bad)) << bad;
  // A key has 64 digits and a signature 128, so the length alone rules this out.
  EXPECT_FALSE(signature_from_hex(good));
}

}  // namespace
}  // namespace corvane::crypto
