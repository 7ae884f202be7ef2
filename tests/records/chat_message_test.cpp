/*
 * Checks how a chat message is written in its compact, sorted and indented forms and how it is
 * read back from objects, arrays and lists. A message with all fields set feeds the goldens and
 * the shared reader cases, while short hand-written bodies show the defaults and the errors. The
 * reader takes one older-looking spelling, "starred", but the writer uses only "favorited".
 */
#include "records/chat_message.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"

namespace corvane {
namespace {

// Sets all 19 fields. A new field has to be added here, in both golden texts and in the element
// count of the length message; at the end of the record it also changes the expected end of the
// indented form.
ChatMessage full_message() {
  ChatMessage m;
  m.id = "6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a";
  m.peer_id = "peer-1";
  m.peer_name = "小明";
  m.direction = "out";
  m.kind = "file";
  m.text = "hi \"there\"\n";
  m.file_name = "报告.pdf";
  m.file_size = 18446744073709551615ull;
  m.file_path = "/home/u/报告.pdf";
  m.status = MessageStatus::Sending;
  m.ts = 1700000000000;
  m.seq = 7;
  m.sender_ts = -1;
  m.error_message = "boom";
  m.favorited = true;
  m.rich = true;
  m.transferred = 42;
  m.duration_ms = 9;
  m.batch_id = "b1";
  return m;
}

TEST(ChatMessage, GoldenForms) {
  const ChatMessage m = full_message();
  const std::string compact =
      R"({"id":"6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a","peerId":"peer-1","peerName":"小明","direction":"out","kind":"file",)"
      R"("text":"hi \"there\"\n","fileName":"报告.pdf","fileSize":18446744073709551615,"filePath":"/home/u/报告.pdf",)"
      R"("status":"sending","ts":1700000000000,"seq":7,"senderTs":-1,"errorMessage":"boom","favorited":true,"rich":true,)"
      R"("transferred":42,"durationMs":9,"batchId":"b1"})";
  EXPECT_EQ(chat_message_to_json(m), compact);

  // The value form holds the same data with its keys in alphabetical order, so it needs its own
  // golden; the compact form keeps the record's field order.
  const std::string value =
      R"({"batchId":"b1","direction":"out","durationMs":9,"errorMessage":"boom","favorited":true,"fileName":"报告.pdf",)"
      R"("filePath":"/home/u/报告.pdf","fileSize":18446744073709551615,"id":"6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a",)"
      R"("kind":"file","peerId":"peer-1","peerName":"小明","rich":true,"senderTs":-1,"seq":7,"status":"sending",)"
      R"("text":"hi \"there\"\n","transferred":42,"ts":1700000000000})";
  std::string written;
  json::write_value(written, chat_message_to_value(m));
  EXPECT_EQ(written, value);

  // Nested at level 1, as inside an upload session file.
  std::string pretty = "{\n  \"message\": ";
  // The writer continues the text already in the string. At level 1 the members are indented by
  // four spaces and the closing brace by two, and the opening brace follows the key directly.
  json::PrettyWriter w{pretty, 1};
  write_chat_message_pretty(m, w);
  pretty += "\n}";
  EXPECT_TRUE(
      pretty.starts_with("{\n  \"message\": {\n    \"id\": \"6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a\",\n    \"peerId\""));
  EXPECT_TRUE(pretty.ends_with("\n    \"batchId\": \"b1\"\n  }\n}"));

  auto back = read_chat_message(json::to_pretty_json(m));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, m);
}

TEST(ChatMessage, MinimalObjectTakesDefaults) {
  // An unknown status is no error: "weird" is kept and written back unchanged. Unset optional
  // fields come out as null, not left out, and the remaining ones as 0 or false.
  auto r = read_chat_message(
      R"({"id":"a","peerId":"p","peerName":"","direction":"in","kind":"text","status":"weird","ts":5})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(chat_message_to_json(*r),
            R"({"id":"a","peerId":"p","peerName":"","direction":"in","kind":"text","text":null,"fileName":null,)"
            R"("fileSize":null,"filePath":null,"status":"weird","ts":5,"seq":0,"senderTs":0,"errorMessage":null,)"
            R"("favorited":false,"rich":false,"transferred":0,"durationMs":0,"batchId":null})");
}

TEST(ChatMessage, ReaderCases) {
  testing::run_common_reader_cases(full_message());

  struct Case {
    std::string text;
    std::string error;  // empty: must read
  };
  const std::string base =
      R"("id":"a","peerId":"p","peerName":"n","direction":"in","kind":"text","status":"done","ts":5)";
  // "starred" and "favorited" fill the same field, so having both counts as a duplicate, reported
  // under the second name. A default applies only when a field is absent, so a null seq fails. An
  // array may stop after ts, its eleventh element; with ten the required ts is missing, and a
  // twentieth is trailing.
  const Case cases[] = {
      {"{" + base + R"(,"starred":true})", ""},
      {"{" + base + R"(,"starred":true,"favorited":false})", "duplicate field `favorited`"},
      {"{" + base + R"(,"x":{"y":[1,{"z":null}]}})", ""},
      {"{" + base + R"(,"seq":null})", "seq: invalid type: null, expected i64"},
      {R"({"id":"a","peerId":"p","peerName":"n","direction":"in","kind":"text","status":"done","ts":1.5})",
       "ts: invalid type: floating point `1.5`, expected i64"},
      {"{" + base + R"(,"transferred":-1})", "transferred: invalid value: integer `-1`, expected u64"},
      {"{}", "missing field `id`"},
      {R"({"id":"a","peerId":"p","peerName":"n","direction":"in","kind":"text","status":"done"})",
       "missing field `ts`"},
      {R"(["a","p","n","in","text",null,null,null,null,"done",5])", ""},
      {R"(["a","p","n","in","text",null,null,null,null,"done"])",
       "invalid length 10, expected struct ChatMessage with 19 elements"},
      {R"(["a","p","n","in","text",null,null,null,null,"done",5,0,0,null,false,false,0,0,null,1])",
       "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = read_chat_message(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  auto starred = read_chat_message("{" + base + R"(,"starred":true})");
  ASSERT_TRUE(starred);
  // The value read under the other name must land in favorited and be written under that name.
  EXPECT_TRUE(starred->favorited);
  EXPECT_NE(chat_message_to_json(*starred).find("\"favorited\":true"), std::string::npos);
}

TEST(ChatMessage, ListReadsWholeOrNothing) {
  auto empty = read_chat_message_list("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const std::string one = chat_message_to_json(full_message());
  auto two = read_chat_message_list("[" + one + "," + one + "]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // One bad element fails the whole list, and the message gives its position counted from zero.
  auto bad = read_chat_message_list("[" + one + ",{}]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "[1]: missing field `id`");
  EXPECT_FALSE(read_chat_message_list("{}"));
}

}  // namespace
}  // namespace corvane
