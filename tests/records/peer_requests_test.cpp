/*
 * Tests the JSON bodies that peers and senders exchange: incoming texts, message actions, pauses,
 * send requests and upload checks. Sample records are written and read back first, then each type
 * goes through the common reader cases. The remaining tests show where the readers differ:
 * incoming texts accept older key names and default all their fields, while the other bodies
 * insist on some of theirs. Results are reduced to one string so that success and failure fit in
 * the same tables.
 */
#include "records/peer_requests.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"

namespace corvane {
namespace {

IncomingText full_text() {
  // `rich` is true because false is its default, so losing the key on the way would be noticed.
  return IncomingText{"m-1", "dev-a", "小明", "192.168.1.7", "hi \"you\"\n", 1700000000123, true};
}
MessageAction full_action() { return MessageAction{"m-2", "dev-b", "Lab PC", "10.0.0.2", -5}; }
TransferPause full_pause() { return TransferPause{"m-3", true, "dev-c"}; }
SendRequest full_send() { return SendRequest{"dev-d", "hello", "/tmp/a b.txt"}; }
UploadCheckRequest full_check() { return UploadCheckRequest{"报告.pdf"}; }

// Outcome of a reader as one comparable text: the error, or "ok".
template <class R>
std::string outcome(const R& r) {
  // Both branches must give a string, hence the explicit conversion of "ok". The record itself is
  // dropped, so tests that care about values read the body again.
  return r ? std::string("ok") : r.error().message;
}

TEST(PeerRequests, GoldenBodies) {
  EXPECT_EQ(write_incoming_text(full_text()),
            R"({"id":"m-1","from":"dev-a","fromName":"小明","fromIp":"192.168.1.7","text":"hi \"you\"\n",)"
            R"("ts":1700000000123,"rich":true})");
  // Fields at their defaults are still written, so the receiver gets the full set of keys.
  EXPECT_EQ(write_incoming_text(IncomingText{}),
            R"({"id":"","from":"","fromName":"","fromIp":"","text":"","ts":0,"rich":false})");
  EXPECT_EQ(write_message_action(full_action()),
            R"({"id":"m-2","from":"dev-b","fromName":"Lab PC","fromIp":"10.0.0.2","ts":-5})");
  EXPECT_EQ(write_transfer_pause(full_pause()), R"({"id":"m-3","paused":true,"from":"dev-c"})");
  EXPECT_EQ(write_transfer_pause(TransferPause{"x", false, ""}), R"({"id":"x","paused":false,"from":""})");

  auto text = read_incoming_text(write_incoming_text(full_text()));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, full_text());
  auto action = read_message_action(write_message_action(full_action()));
  ASSERT_TRUE(action) << action.error().message;
  EXPECT_EQ(*action, full_action());
  auto pause = read_transfer_pause(write_transfer_pause(full_pause()));
  ASSERT_TRUE(pause) << pause.error().message;
  EXPECT_EQ(*pause, full_pause());
  // This record is written with the general `json::to_json`, unlike the bodies above, which have
  // their own write functions.
  auto send = read_send_request(json::to_json(full_send()));
  ASSERT_TRUE(send) << send.error().message;
  EXPECT_EQ(*send, full_send());
  auto check = read_upload_check_request(R"({"fileName":"报告.pdf"})");
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(*check, full_check());
}

// Each record type has its own reader, so the common cases are run once for each of the five.
TEST(PeerRequests, CommonReaderCases) {
  testing::run_common_reader_cases(full_text());
  testing::run_common_reader_cases(full_action());
  testing::run_common_reader_cases(full_pause());
  testing::run_common_reader_cases(full_send());
  testing::run_common_reader_cases(full_check());
}

TEST(PeerRequests, IncomingTextReadsOlderKeysAndWritesCanonicalOnes) {
  // Each older key fills the field of its newer name: `messageId` goes to id, `senderCode` to
  // from, `senderName` to fromName, `content` to text and `timestamp` to ts. Writing the result
  // uses the newer names only.
  auto r = read_incoming_text(R"({"messageId":"m","senderCode":"d","senderName":"n","content":"c","timestamp":9})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (IncomingText{"m", "d", "n", "", "c", 9, false}));
  EXPECT_EQ(write_incoming_text(*r),
            R"({"id":"m","from":"d","fromName":"n","fromIp":"","text":"c","ts":9,"rich":false})");

  struct Case {
    std::string body;
    std::string outcome;
  };
  // An old and a new key for the same field count as a duplicate, whichever comes first, and
  // errors use the new name: `timestamp` with 1.5 is reported under `ts`. Keys are case sensitive,
  // so `Id` is skipped as unknown. Whitespace after the body is fine, but other text is not: in
  // `{} x` the "x" is in column 4.
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"(["m","d"])", "ok"},
      {R"(["m","d","n","ip","t",1,false,0])", "trailing characters"},
      {R"({"id":"a","messageId":"b"})", "duplicate field `id`"},
      {R"({"content":"a","text":"b"})", "duplicate field `text`"},
      {R"({"timestamp":1,"ts":2})", "duplicate field `ts`"},
      {R"({"ts":"5"})", "ts: invalid type: string \"5\", expected i64"},
      {R"({"timestamp":1.5})", "ts: invalid type: floating point `1.5`, expected i64"},
      {R"({"ts":1e3})", "ts: invalid type: floating point `1000.0`, expected i64"},
      {R"({"text":null})", "text: invalid type: null, expected a string"},
      {R"({"rich":1})", "rich: invalid type: integer `1`, expected a boolean"},
      {R"({"Id":"case matters"})", "ok"},
      {"{} \r\n\t", "ok"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"("text")", "invalid type: string \"text\", expected struct IncomingText"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_incoming_text(c.body)), c.outcome) << c.body;

  // With all fields left out, the result must equal a default-constructed record.
  auto empty = read_incoming_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, IncomingText{});
}

TEST(PeerRequests, RequiredAndDefaultedFieldsOfTheOtherBodies) {
  struct Case {
    std::string record;
    std::string body;
    std::string outcome;
  };
  // The older key names do not work here: an action with `messageId` is told that `id` is missing.
  // Optional fields of a send request may be left out of an object but not of an array:
  // `["d","hi"]` fails with length 2 because the path slot is absent, while `["d",null,null]`
  // reads. A pause differs, since its last field, `from`, may be left off the array. The upload
  // check has one field, so its message says "1 element" in the singular.
  const Case cases[] = {
      {"action", R"({"id":"a","from":"f","fromName":"n","ts":1})", "missing field `fromIp`"},
      {"action", R"({"id":"a","from":"f","fromName":"n","fromIp":"i","ts":1,"extra":{"deep":[1]}})", "ok"},
      {"action", R"(["a","f","n","i"])", "invalid length 4, expected struct MessageAction with 5 elements"},
      {"action", R"({"id":"a","from":"f","fromName":"n","fromIp":"i","ts":"1"})",
       "ts: invalid type: string \"1\", expected i64"},
      {"action", R"({"messageId":"a","from":"f","fromName":"n","fromIp":"i","ts":1})", "missing field `id`"},
      {"pause", R"({"id":"a","paused":false})", "ok"},
      {"pause", R"({"id":"a"})", "missing field `paused`"},
      {"pause", R"(["a",true])", "ok"},
      {"pause", R"(["a"])", "invalid length 1, expected struct TransferPause with 3 elements"},
      {"pause", R"({"id":"a","paused":"yes"})", "paused: invalid type: string \"yes\", expected a boolean"},
      {"send", R"({"to":"d"})", "ok"},
      {"send", R"({"to":"d","text":null})", "ok"},
      {"send", R"({"text":"hi"})", "missing field `to`"},
      {"send", R"(["d","hi"])", "invalid length 2, expected struct SendRequest with 3 elements"},
      {"send", R"(["d",null,null])", "ok"},
      {"send", R"(["d","hi",null,1])", "trailing characters"},
      {"send", R"({"to":"d","path":5})", "path: invalid type: integer `5`, expected a string"},
      {"check", "[]", "invalid length 0, expected struct UploadCheckRequest with 1 element"},
      {"check", R"({"filename":"a"})", "missing field `fileName`"},
      {"check", R"(["a"])", "ok"},
      {"check", "[\"a\"]\n", "ok"},
  };
  for (const auto& c : cases) {
    std::string got;
    // Picks the reader by name. Names other than the first three go to the upload check reader, so
    // a new kind of record needs its own branch.
    if (c.record == "action")
      got = outcome(read_message_action(c.body));
    else if (c.record == "pause")
      got = outcome(read_transfer_pause(c.body));
    else if (c.record == "send")
      got = outcome(read_send_request(c.body));
    else
      got = outcome(read_upload_check_request(c.body));
    EXPECT_EQ(got, c.outcome) << c.record << " " << c.body;
  }

  // The keys are in reverse order on purpose of checking that order is free, and the absent `from`
  // takes its default.
  auto pause = read_transfer_pause(R"({"paused":true,"id":"a"})");
  ASSERT_TRUE(pause);
  EXPECT_EQ(*pause, (TransferPause{"a", true, ""}));
  // A null text and an absent path must end up the same, as unset values.
  auto send = read_send_request(R"({"to":"d","text":null})");
  ASSERT_TRUE(send);
  EXPECT_EQ(*send, (SendRequest{"d", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace corvane
