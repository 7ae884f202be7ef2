/*
 * Pins the JSON of stored trusted peers, of the trust payloads and of the trust events, in both
 * directions. Golden texts fix key order and number forms, run_cases feeds tables of good and bad
 * texts to a given reader, and the common record cases cover what all records share. As run_cases
 * looks at success or the error message but not at the values read, defaults are checked
 * separately after the tables. The last tests add an optional public key, which some written forms
 * carry and others leave out.
 */
#include "records/trust.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"

namespace corvane {
namespace {

// Shared by several tests and has no public key, so its golden texts hold no such member. A test
// that needs a key works on a copy.
const TrustedPeer kPeer{"peer-1", "小明", TrustLevel::Paired, 1700000000000};

// Row type for run_cases. One test below declares a local Case of its own, which hides this one
// inside that test.
struct Case {
  std::string text;
  std::string error;  // empty: must read
};

// Read may be a function or a lambda that takes the text and returns a result with an error
// message. A failed ASSERT returns from this helper, not from the calling test, so that table
// stops while the test goes on with its next statement.
template <class Read>
void run_cases(const std::vector<Case>& cases, Read read) {
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(TrustedPeer, GoldenListForms) {
  // An empty nickname and a negative time are both written out, not skipped as defaults.
  const TrustedPeer other{"peer-2", "", TrustLevel::Trusted, -1};
  const std::vector<TrustedPeer> list{kPeer, other};
  // Levels are stored as numbers: Paired is 2 and Trusted is 1.
  const std::string compact =
      R"([{"id":"peer-1","nickname":"小明","level":2,"since":1700000000000},{"id":"peer-2","nickname":"","level":1,"since":-1}])";
  const std::string pretty =
      "[\n"
      "  {\n"
      "    \"id\": \"peer-1\",\n"
      "    \"nickname\": \"小明\",\n"
      "    \"level\": 2,\n"
      "    \"since\": 1700000000000\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"peer-2\",\n"
      "    \"nickname\": \"\",\n"
      "    \"level\": 1,\n"
      "    \"since\": -1\n"
      "  }\n"
      "]";
  EXPECT_EQ(trusted_peer_list_to_json(list), compact);
  // The streaming writer must give the same bytes as the function that returns a string.
  std::string out;
  write_trusted_peer_list(list, out);
  EXPECT_EQ(out, compact);
  EXPECT_EQ(trusted_peer_list_to_pretty_json(list), pretty);
  EXPECT_EQ(trusted_peer_list_to_json({}), "[]");
  // An empty list has no line break inside the brackets, even in the pretty form.
  EXPECT_EQ(trusted_peer_list_to_pretty_json({}), "[]");

  // The third text is an empty list with whitespace around it. It does not contain "peer-1", and
  // that is how the expected value below is chosen.
  for (const std::string& text : {compact, pretty, std::string(" \n[]\n")}) {
    auto back = read_trusted_peer_list(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, text.find("peer-1") == std::string::npos ? std::vector<TrustedPeer>{} : list);
  }
}

TEST(TrustedPeer, LevelsKeepTheirStoredNumbers) {
  // Hides the Case above, since these rows expect a level and not an error.
  struct Case {
    std::string text;
    TrustLevel level;
  };
  // 9 is no level this build has: one a newer build stored stays as written.
  const Case cases[] = {
      {R"([{"id":"a","nickname":"","level":0,"since":0}])", TrustLevel::None},
      {R"([{"id":"a","nickname":"","level":1,"since":0}])", TrustLevel::Trusted},
      {R"([{"id":"a","nickname":"","level":2,"since":0}])", TrustLevel::Paired},
      {R"([{"id":"a","nickname":"","level":9,"since":0}])", static_cast<TrustLevel>(9)},
  };
  for (const auto& c : cases) {
    auto back = read_trusted_peer_list(c.text);
    ASSERT_TRUE(back) << back.error().message;
    // Must hold before element 0 is used.
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].level, c.level) << c.text;
    // The rewritten text can equal the input because the rows list all four keys in the writer's
    // order and without spaces. For 9 this shows that the number passes through the enum
    // unchanged.
    EXPECT_EQ(trusted_peer_list_to_json(*back), c.text);
  }
}

TEST(TrustedPeer, ReaderCases) {
  testing::run_common_reader_cases(kPeer);

  // Wraps the template in a one-argument callable that run_cases can take. It reads a single peer,
  // not a list.
  auto read_one = [](const std::string& text) { return json::read<TrustedPeer>(text); };
  // level must be present, while nickname and since may be left out. In array form level is the
  // third element, so two elements are too few, three are enough and a fifth is trailing. Leaving
  // nickname out is allowed but null is not. 256 is one past the largest u8, and 1.0 is refused
  // for its floating form although its value is whole.
  run_cases(
      {
          {R"({"id":"a","level":2})", ""},
          {R"({"id":"a","nickname":"n"})", "missing field `level`"},
          {R"({"id":"a","level":256})", "level: invalid value: integer `256`, expected u8"},
          {R"({"id":"a","level":-1})", "level: invalid value: integer `-1`, expected u8"},
          {R"({"id":"a","level":0})", ""},
          {R"({"id":"a","level":1.0})", "level: invalid type: floating point `1.0`, expected u8"},
          {R"({"id":"a","nickname":null,"level":1})", "nickname: invalid type: null, expected a string"},
          {R"(["a","n"])", "invalid length 2, expected struct TrustedPeer with 4 elements"},
          {R"(["a","n",2])", ""},
          {R"(["a","n",2,5,0])", "trailing characters"},
      },
      read_one);

  // Checks the values that the table above does not: a missing nickname becomes "" and a missing
  // since becomes 0, in both the object and the array form.
  auto minimal = read_one(R"({"id":"a","level":2})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (TrustedPeer{"a", "", TrustLevel::Paired, 0}));
  auto three = read_one(R"(["a","n",2])");
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (TrustedPeer{"a", "n", TrustLevel::Paired, 0}));

  // One broken entry fails the whole list; nothing after the array.
  run_cases(
      {
          {R"([{"id":"a","level":2},{"id":"b"}])", "[1]: missing field `level`"},
          {R"([{"id":"a","level":2}] [])", "trailing characters at line 1 column 24"},
          {R"({"id":"a","level":2})", "invalid type: map, expected a sequence"},
      },
      read_trusted_peer_list);
}

TEST(TrustPayloads, GoldenFormsAndReadBack) {
  // No public key is set in these payloads, so the expected texts end at their last ordinary
  // field.
  const TrustRequestPayload req{"r-1", "0042", "dev-a", "小明", "192.168.1.5", 47811, 1700000000000};
  const TrustRespondPayload resp{"r-1", true, "dev-b", "Bob", "192.168.1.6", 1700000000001};
  const TrustCancelPayload cancel{"r-1", "dev-a"};
  const TrustRevokePayload revoke{"dev-a", "小明", -3};

  // The code is a string, which keeps the leading zeros of "0042"; port and time are plain
  // numbers.
  const std::string req_text =
      R"({"requestId":"r-1","code":"0042","from":"dev-a","fromName":"小明","fromIp":"192.168.1.5","fromPort":47811,"ts":1700000000000})";
  const std::string resp_text =
      R"({"requestId":"r-1","approved":true,"from":"dev-b","fromName":"Bob","fromIp":"192.168.1.6","ts":1700000000001})";
  const std::string cancel_text = R"({"requestId":"r-1","from":"dev-a"})";
  const std::string revoke_text = R"({"from":"dev-a","fromName":"小明","ts":-3})";

  EXPECT_EQ(trust_request_payload_to_json(req), req_text);
  EXPECT_EQ(trust_respond_payload_to_json(resp), resp_text);
  EXPECT_EQ(trust_cancel_payload_to_json(cancel), cancel_text);
  EXPECT_EQ(trust_revoke_payload_to_json(revoke), revoke_text);

  // The result is compared with the payload as a whole, so nothing is unwrapped and no ASSERT is
  // needed first.
  EXPECT_EQ(read_trust_request_payload(req_text), req);
  EXPECT_EQ(read_trust_respond_payload(resp_text), resp);
  EXPECT_EQ(read_trust_cancel_payload(cancel_text), cancel);
  EXPECT_EQ(read_trust_revoke_payload(revoke_text), revoke);
}

TEST(TrustPayloads, ReaderCases) {
  // The sample fills the seven fields that the array form counts. The public key is not one of
  // them and is left unset.
  testing::run_common_reader_cases(TrustRequestPayload{"r-1", "0042", "dev-a", "n", "1.2.3.4", 47811, 5});
  testing::run_common_reader_cases(TrustRespondPayload{"r-1", false, "dev-b", "n", "1.2.3.4", 5});
  testing::run_common_reader_cases(TrustCancelPayload{"r-1", "dev-a"});
  testing::run_common_reader_cases(TrustRevokePayload{"dev-a", "n", 5});

  // The first three fields are required, so two elements fail at the missing sender. The port must
  // fit 16 bits, hence 65536 fails. A numeric code is refused, not converted. The key approved
  // belongs to another payload and is skipped here like an unknown key, even with a value of the
  // wrong type.
  run_cases(
      {
          {R"({"requestId":"r","code":"0007","from":"a","fromPort":65536})",
           "fromPort: invalid value: integer `65536`, expected u16"},
          {R"({"requestId":"r","code":"0007","from":"a","fromName":null})",
           "fromName: invalid type: null, expected a string"},
          {R"({"requestId":"r","code":"0007","from":"a","approved":"whatever","x":[{}]})", ""},
          {R"({"requestId":"r","requestId":"r","code":"0007","from":"a"})", "duplicate field `requestId`"},
          {R"({"requestId":"r","code":7,"from":"a"})", "code: invalid type: integer `7`, expected a string"},
          {R"(["r","0007"])", "invalid length 2, expected struct TrustRequestPayload with 7 elements"},
          {R"(["r","0007","a","n","1.2.3.4",1,2,3])", "trailing characters"},
      },
      read_trust_request_payload);
  // approved has no default, so an answer cannot be read without it, and the number 1 does not
  // stand in for true. The sender is third, so three elements are enough.
  run_cases(
      {
          {R"({"requestId":"r","from":"a"})", "missing field `approved`"},
          {R"({"requestId":"r","approved":1,"from":"a"})", "approved: invalid type: integer `1`, expected a boolean"},
          {R"(["r",true])", "invalid length 2, expected struct TrustRespondPayload with 6 elements"},
          {R"(["r",true,"a"])", ""},
      },
      read_trust_respond_payload);
  // Both fields are required, so the array form has one valid length, 2.
  run_cases(
      {
          {R"(["r"])", "invalid length 1, expected struct TrustCancelPayload with 2 elements"},
          {R"(["r","a"])", ""},
          {R"(["r","a","b"])", "trailing characters"},
      },
      read_trust_cancel_payload);
  // The sender alone is enough, since the other two fields have defaults; an empty array lacks
  // even that.
  run_cases(
      {
          {R"([])", "invalid length 0, expected struct TrustRevokePayload with 3 elements"},
          {R"(["a"])", ""},
          {"null", "invalid type: null, expected struct TrustRevokePayload"},
      },
      read_trust_revoke_payload);

  // The shortest forms take the defaults, and the code keeps its zeros.
  const TrustRequestPayload minimal{"r", "0007", "a", "", "", 0, 0};
  // Three spellings of the same request must give one value: the short object, the short array and
  // an object with an unknown null member.
  EXPECT_EQ(read_trust_request_payload(R"({"requestId":"r","code":"0007","from":"a"})"), minimal);
  EXPECT_EQ(read_trust_request_payload(R"(["r","0007","a"])"), minimal);
  EXPECT_EQ(read_trust_request_payload(R"({"requestId":"r","code":"0007","from":"a","unknown":null})"), minimal);
}

// Each row holds text already written by the code under test, next to the text expected.
TEST(TrustEvents, GoldenForms) {
  struct Golden {
    std::string written;
    std::string expected;
  };
  // The order matters, because the read-back checks below pick rows by index.
  const Golden goldens[] = {
      {trust_request_event_to_json({"r-1", "0042", "dev-a", "小明", "192.168.1.5"}),
       R"({"requestId":"r-1","code":"0042","from":"dev-a","fromName":"小明","fromIp":"192.168.1.5"})"},
      {trust_result_event_to_json({"r-1", "dev-b", "Bob", true}),
       R"({"requestId":"r-1","peerId":"dev-b","peerName":"Bob","approved":true})"},
      {trust_result_event_to_json({"r-1", "dev-b", "Bob", false}),
       R"({"requestId":"r-1","peerId":"dev-b","peerName":"Bob","approved":false})"},
      {peer_ref_to_json({"dev-a", "小明"}), R"({"peerId":"dev-a","peerName":"小明"})"},
      {pairing_request_info_to_json({"r-1", "0042", "dev-b", "Bob", 47812}),
       R"({"requestId":"r-1","code":"0042","peerId":"dev-b","peerName":"Bob","peerPort":47812})"},
  };
  for (const auto& g : goldens) EXPECT_EQ(g.written, g.expected);

  // Rows 0, 1, 3 and 4 are also read back through json::read. Row 2 differs from row 1 in the
  // approved value and is checked in its written form alone.
  EXPECT_EQ(json::read<TrustRequestEvent>(goldens[0].expected),
            (TrustRequestEvent{"r-1", "0042", "dev-a", "小明", "192.168.1.5"}));
  EXPECT_EQ(json::read<TrustResultEvent>(goldens[1].expected), (TrustResultEvent{"r-1", "dev-b", "Bob", true}));
  EXPECT_EQ(json::read<PeerRef>(goldens[3].expected), (PeerRef{"dev-a", "小明"}));
  EXPECT_EQ(json::read<PairingRequestInfo>(goldens[4].expected),
            (PairingRequestInfo{"r-1", "0042", "dev-b", "Bob", 47812}));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// 64 hex digits. Uses copy it into a std::string, which the optional members and the joined texts
// are built from.
constexpr std::string_view kKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(TrustedPeer, TheFileKeepsTheKeyAndTheCommandFormLeavesItOut) {
  // A copy, so the shared peer stays without a key for the other tests.
  TrustedPeer keyed = kPeer;
  keyed.public_key = std::string(kKeyHex);
  // One peer with a key and one without, to show that the member appears per entry and not per
  // list.
  const std::vector<TrustedPeer> list{keyed, TrustedPeer{"peer-2", "", TrustLevel::Trusted, -1}};
  const std::string pretty = trusted_peer_list_to_pretty_json(list);
  // The older entry is written exactly as before; the key follows the others.
  EXPECT_NE(pretty.find("\"since\": 1700000000000,\n    \"publicKey\": \"" + std::string(kKeyHex) + "\"\n"),
            std::string::npos)
      << pretty;
  // The search starts at the second peer's id, so the first peer's key cannot match. An unset key
  // leaves no member at all, not even a null.
  EXPECT_EQ(pretty.find("publicKey", pretty.find("peer-2")), std::string::npos);
  // The pretty form is the one that restores a list in full. The compact form below drops the key,
  // so reading it back would lose it.
  EXPECT_EQ(read_trusted_peer_list(pretty), list);
  EXPECT_EQ(trusted_peer_list_to_json(list).find("publicKey"), std::string::npos);
}

TEST(TrustPayloads, PairingBodiesCarryTheKeyAsAnExtraKey) {
  TrustRequestPayload req{"r-1", "0042", "dev-a", "小明", "192.168.1.5", 47811, 1700000000000};
  TrustRespondPayload resp{"r-1", true, "dev-b", "Bob", "192.168.1.6", 1700000000001};
  // The key is set after construction, and both payloads get the same one.
  req.public_key = resp.public_key = std::string(kKeyHex);
  // Starts with a comma and supplies the closing brace, which is why the texts below stop after
  // the time.
  const std::string key_member = R"(,"publicKey":")" + std::string(kKeyHex) + R"("})";
  EXPECT_EQ(
      trust_request_payload_to_json(req),
      R"({"requestId":"r-1","code":"0042","from":"dev-a","fromName":"小明","fromIp":"192.168.1.5","fromPort":47811,"ts":1700000000000)" +
          key_member);
  EXPECT_EQ(
      trust_respond_payload_to_json(resp),
      R"({"requestId":"r-1","approved":true,"from":"dev-b","fromName":"Bob","fromIp":"192.168.1.6","ts":1700000000001)" +
          key_member);
  // The payload readers must restore the key too, although it is not counted in their array form.
  EXPECT_EQ(read_trust_request_payload(trust_request_payload_to_json(req)), req);
  EXPECT_EQ(read_trust_respond_payload(trust_respond_payload_to_json(resp)), resp);

  // key is what should be read from body. A missing key, null and a number all give no value,
  // unlike a null fromName, which fails the read.
  const struct {
    std::string body;
    std::optional<std::string> key;
  } cases[] = {
      {R"({"requestId":"r","code":"1","from":"a"})", std::nullopt},
      {R"({"requestId":"r","code":"1","from":"a","publicKey":null})", std::nullopt},
      {R"({"requestId":"r","code":"1","from":"a","publicKey":7})", std::nullopt},
      {R"({"requestId":"r","code":"1","from":"a","publicKey":"k"})", "k"},
  };
  // The same body goes through the key reader and the full request reader, and both must agree on
  // the key.
  for (const auto& c : cases) {
    EXPECT_EQ(read_pairing_key(c.body), c.key) << c.body;
    // A key that does not read never costs the request itself.
    auto read = read_trust_request_payload(c.body);
    ASSERT_TRUE(read) << c.body;
    EXPECT_EQ(read->public_key, c.key) << c.body;
  }
}

}  // namespace
}  // namespace corvane
