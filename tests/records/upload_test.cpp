/*
 * Checks the JSON forms of an upload's description and of its saved session state. The description
 * travels as compact JSON or as base64 of that JSON in a header value, and the tests follow it
 * both ways, including many header values that must be refused. The session is written as indented
 * JSON with a chat message nested inside, and its reader must also take compact text and records
 * that lack the later fields. Shared fixtures fill the records, and the golden strings built for
 * them serve again as raw material for the altered inputs. The last test fixes how a session id
 * becomes a file name.
 */
#include "records/upload.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"
#include "records/base64.hpp"

namespace corvane {
namespace {

// Every field is set, the optional batch id included, so a field lost on the way shows up when the
// records are compared.
UploadMeta full_meta() {
  return UploadMeta{"m-1", "报告.pdf", 1048576, "dev-a", "小明", "192.168.1.7", 1700000000000, "b-9"};
}

// Fields not set here keep their defaults, which the session's golden text spells out: null for
// `text`, `errorMessage` and `batchId`, zero for `seq` and `durationMs`, false for the two flags.
ChatMessage receiving_message() {
  ChatMessage m;
  m.id = "m";
  m.peer_id = "p";
  m.peer_name = "n";
  m.direction = "in";
  m.kind = "file";
  m.file_name = "a.txt";
  m.file_size = 10;
  m.file_path = "/d/a.txt";
  m.status = MessageStatus::Receiving;
  m.ts = 5;
  m.sender_ts = 4;
  m.transferred = 4;
  return m;
}

// The last two values differ from the defaults of 0 and false that the reader fills in, so a
// writer that dropped either field would fail the round trip.
UploadSession full_session() {
  return UploadSession{"/d/a.txt.part", "/d/a.txt", 10, 4, 1, receiving_message(), true, 1700000000001, true};
}

// Folds a result into one string so that a table can hold "ok" and error messages in the same
// column.
template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : r.error().message;
}

const std::string kMetaJson =
    R"({"id":"m-1","fileName":"报告.pdf","size":1048576,"from":"dev-a","fromName":"小明","fromIp":"192.168.1.7",)"
    R"("ts":1700000000000,"batchId":"b-9"})";

TEST(UploadMeta, GoldenForms) {
  EXPECT_EQ(upload_meta_to_json(full_meta()), kMetaJson);
  // The writer adds to the end of the string and keeps what was there; the "x" in front shows
  // this.
  std::string appended = "x";
  write_upload_meta(full_meta(), appended);
  EXPECT_EQ(appended, "x" + kMetaJson);

  EXPECT_EQ(upload_meta_to_header(full_meta()),
            "eyJpZCI6Im0tMSIsImZpbGVOYW1lIjoi5oql5ZGKLnBkZiIsInNpemUiOjEwNDg1NzYsImZyb20iOiJkZXYtYSIsImZyb21OYW1lIjoi"
            "5bCP5piOIiwiZnJvbUlwIjoiMTkyLjE2OC4xLjciLCJ0cyI6MTcwMDAwMDAwMDAwMCwiYmF0Y2hJZCI6ImItOSJ9");

  UploadMeta no_batch = full_meta();
  // A missing batch id is written as an explicit null. The reader takes null and an absent key
  // alike, as `left_out` shows further down.
  no_batch.batch_id.reset();
  const std::string no_batch_json = upload_meta_to_json(no_batch);
  EXPECT_TRUE(no_batch_json.ends_with(R"("ts":1700000000000,"batchId":null})"));

  for (const auto& m : {full_meta(), no_batch}) {
    auto body = read_upload_meta(upload_meta_to_json(m));
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, m);
    auto header = read_upload_meta_header(upload_meta_to_header(m));
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(*header, m);
  }
  auto left_out =
      read_upload_meta(R"({"id":"m-1","fileName":"f","size":1,"from":"a","fromName":"b","fromIp":"c","ts":2})");
  ASSERT_TRUE(left_out) << left_out.error().message;
  EXPECT_FALSE(left_out->batch_id);
}

TEST(UploadMeta, CommonReaderCases) { testing::run_common_reader_cases(full_meta()); }

TEST(UploadMeta, ReaderEdges) {
  // The two halves leave a gap where the size goes, so the first rows differ in that number alone.
  const std::string head = R"({"id":"m","fileName":"f","size":)";
  const std::string tail = R"(,"from":"a","fromName":"b","fromIp":"c","ts":2})";
  struct Case {
    std::string text;
    std::string outcome;
  };
  // The size must fit an unsigned 64-bit integer. One past the maximum is parsed as a floating
  // point number, so it fails on its type, while -1 fails on its value. In the array form the
  // batch id may be left off, which makes seven elements enough, six too few and nine too many.
  const Case cases[] = {
      {head + "-1" + tail, "size: invalid value: integer `-1`, expected u64"},
      {head + "1.5" + tail, "size: invalid type: floating point `1.5`, expected u64"},
      {head + "18446744073709551615" + tail, "ok"},
      {head + "18446744073709551616" + tail,
       "size: invalid type: floating point `18446744073709551616.0`, expected u64"},
      {head + "1" + R"(,"from":"a","fromName":"b","fromIp":"c","ts":2,"extra":[1,{"x":null}]})", "ok"},
      {R"({"id":"m","id":"n","fileName":"f","size":1,"from":"a","fromName":"b","fromIp":"c","ts":2})",
       "duplicate field `id`"},
      {R"({"id":"m","fileName":"f","size":1,"from":"a","fromName":"b","fromIp":"c"})", "missing field `ts`"},
      {R"(["m","f",1,"a","b","c",2])", "ok"},
      {R"(["m","f",1,"a","b","c",2,null])", "ok"},
      {R"(["m","f",1,"a","b","c"])", "invalid length 6, expected struct UploadMeta with 8 elements"},
      {R"(["m","f",1,"a","b","c",2,null,0])", "trailing characters"},
      {"7", "invalid type: integer `7`, expected struct UploadMeta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_upload_meta(c.text)), c.outcome) << c.text;
  }
  auto seven = read_upload_meta(R"(["m","f",1,"a","b","c",2])");
  ASSERT_TRUE(seven);
  EXPECT_FALSE(seven->batch_id);
  auto big = read_upload_meta(head + "18446744073709551615" + tail);
  ASSERT_TRUE(big);
  // The exact maximum must come back. A detour through a double would round it, as a double holds
  // 53 significant bits.
  EXPECT_EQ(big->size, 18446744073709551615ull);
}

TEST(UploadMeta, HeaderLengthFollowsTheJsonLength) {
  // Counts the '=' signs at the end: for "eA==" the size is 4 and the last other character is at
  // index 1, so 4 - 1 - 1 = 2.
  auto padding = [](const std::string& header) { return header.size() - header.find_last_not_of('=') - 1; };
  struct Case {
    std::size_t json_len;
    std::size_t header_len;
    std::size_t pads;
  };
  // Base64 turns each group of three bytes, full or not, into four characters. 60 bytes make 20
  // groups and 80 characters; 61 and 62 bytes both need a 21st group, hence 84, with two pads or
  // one to fill it.
  for (const Case& c : {Case{60, 80, 0}, Case{61, 84, 2}, Case{62, 84, 1}}) {
    const std::string header = base64_encode(std::string(c.json_len, 'x'));
    EXPECT_EQ(header.size(), c.header_len);
    EXPECT_EQ(padding(header), c.pads) << header;
  }
  // The shortest meta is 90 bytes of JSON; one and two more bytes bring the
  // two paddings.
  UploadMeta m{};
  for (const Case& c : {Case{90, 120, 0}, Case{91, 124, 2}, Case{92, 124, 1}}) {
    // Each added 'a' takes one byte in the JSON and needs no escape, so the name's length sets the
    // total exactly.
    m.file_name = std::string(c.json_len - 90, 'a');
    // Pins the 90 bytes used above. Adding a field to the record changes that number and stops the
    // test here, not at a confusing header length.
    ASSERT_EQ(upload_meta_to_json(m).size(), c.json_len);
    const std::string header = upload_meta_to_header(m);
    EXPECT_EQ(header.size(), c.header_len);
    EXPECT_EQ(padding(header), c.pads) << header;
    auto back = read_upload_meta_header(header);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
  }
}

TEST(UploadMeta, UnusableHeaderValuesCountAsAbsent) {
  const std::string good = upload_meta_to_header(full_meta());
  // The unaltered value has to be readable first, or the refusals below would prove nothing about
  // the change made to it.
  ASSERT_TRUE(read_upload_meta_header(good));

  // A meta whose header uses "+" or "/", to show the URL-safe spelling fails.
  UploadMeta tilde = full_meta();
  std::string standard;
  // Grows the name until the encoding has a '+' or '/'. The name starts at byte 24 of the JSON, on
  // a group boundary, so a third '~' (0x7E) ends a group and its low six bits, 62, encode as '+'.
  // Three passes are therefore enough. The name is one '~' longer than the encoded one afterwards,
  // but just `standard` is used from here on.
  for (tilde.file_name = "~"; standard.find_first_of("+/") == std::string::npos; tilde.file_name += "~")
    standard = upload_meta_to_header(tilde);
  std::string url_safe = standard;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_TRUE(read_upload_meta_header(standard));

  UploadMeta padded = full_meta();
  // The golden header has no padding, so its JSON fills whole groups of three. One more letter
  // leaves a single byte over, which gives two pads.
  padded.file_name += "x";  // 147 bytes of JSON: the header ends in "=="
  const std::string with_pad = upload_meta_to_header(padded);
  ASSERT_TRUE(with_pad.ends_with("=="));
  ASSERT_TRUE(read_upload_meta_header(with_pad));

  // Valid base64 around valid JSON: this value gets through decoding and parsing and is refused
  // for its absent fields.
  const std::string missing_field = base64_encode(R"({"id":"m","fileName":"f","size":1})");
  struct Case {
    std::string name;
    std::string value;
  };
  // Decoding is strict: the padding is required, and whitespace is refused even at the end, so a
  // caller must hand over the value already trimmed. The later rows decode well and fail in the
  // JSON reader instead, on an absent field, on text after the object or on a byte-order mark.
  const Case cases[] = {
      {"padding left off", with_pad.substr(0, with_pad.size() - 2)},
      {"line break inside", good.substr(0, 40) + "\n" + good.substr(40)},
      {"line break at the end", good + "\r\n"},
      {"tab at the end", good + "\t"},
      {"space inside", good.substr(0, 8) + " " + good.substr(8)},
      {"plain JSON", kMetaJson},
      {"plain ASCII JSON", R"({"id":"m","fileName":"f","size":1,"from":"a","fromName":"b","fromIp":"c","ts":2})"},
      {"URL-safe alphabet", url_safe},
      {"raw UTF-8 byte", good + "\xC3\xA9"},
      {"control byte", "\x01" + good},
      {"JSON without a required field", missing_field},
      {"JSON then other text", base64_encode(kMetaJson + " x")},
      {"two JSON texts", base64_encode(kMetaJson + kMetaJson)},
      {"byte-order mark first", base64_encode("\xEF\xBB\xBF" + kMetaJson)},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_upload_meta_header(c.value)) << c.name;

  // Whitespace inside the encoding is another matter: here it belongs to the JSON text, where it
  // may follow the value.
  for (const std::string after : {"\n", " \t\r\n"}) {
    auto r = read_upload_meta_header(base64_encode(kMetaJson + after));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, full_meta());
  }
  auto array = read_upload_meta_header(base64_encode(R"(["m","f",1,"a","b","c",2])"));
  ASSERT_TRUE(array) << array.error().message;
}

// Indented by two spaces per level, with null fields written out and no newline after the closing
// brace.
const std::string kSessionPretty = R"({
  "tempPath": "/d/a.txt.part",
  "finalPath": "/d/a.txt",
  "size": 10,
  "received": 4,
  "expectedIndex": 1,
  "message": {
    "id": "m",
    "peerId": "p",
    "peerName": "n",
    "direction": "in",
    "kind": "file",
    "text": null,
    "fileName": "a.txt",
    "fileSize": 10,
    "filePath": "/d/a.txt",
    "status": "receiving",
    "ts": 5,
    "seq": 0,
    "senderTs": 4,
    "errorMessage": null,
    "favorited": false,
    "rich": false,
    "transferred": 4,
    "durationMs": 0,
    "batchId": null
  },
  "autoComplete": true,
  "lastChunkTs": 1700000000001,
  "interrupted": true
})";

TEST(UploadSession, GoldenPrettyForm) {
  auto text = upload_session_to_pretty_json(full_session());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, kSessionPretty);

  std::string appended = "x";
  ASSERT_TRUE(write_upload_session(full_session(), appended));
  EXPECT_EQ(appended, "x" + kSessionPretty);

  auto back = read_upload_session(kSessionPretty);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full_session());
  // Indentation is for the writer alone; the reader takes the compact form of the same record.
  auto from_compact = read_upload_session(json::to_json(full_session()));
  ASSERT_TRUE(from_compact) << from_compact.error().message;
  EXPECT_EQ(*from_compact, full_session());
}

TEST(UploadSession, CommonReaderCases) { testing::run_common_reader_cases(full_session()); }

TEST(UploadSession, ReaderEdges) {
  const std::string msg = chat_message_to_json(receiving_message());
  // Ends just before the value of `expectedIndex`, so each object row starts with that number.
  const std::string head = R"({"tempPath":"/d/a.part","finalPath":"/d/a","size":10,"received":4,"expectedIndex":)";
  struct Case {
    std::string text;
    std::string outcome;
  };
  // `expectedIndex` must fit 32 unsigned bits: 4294967295 passes and one more fails.
  // `autoComplete` is required, which is why an array of seven is enough and one of six is not.
  // `lastChunkTs` may be left out, but null does not stand in for leaving it out. Errors in the
  // nested message are prefixed with `message: `.
  const Case cases[] = {
      {head + "0,\"message\":" + msg + R"(,"autoComplete":false})", "ok"},
      {head + "0,\"message\":" + msg + "}", "missing field `autoComplete`"},
      {head + "4294967295,\"message\":" + msg + R"(,"autoComplete":false})", "ok"},
      {head + "4294967296,\"message\":" + msg + R"(,"autoComplete":false})",
       "expectedIndex: invalid value: integer `4294967296`, expected u32"},
      {head + "-1,\"message\":" + msg + R"(,"autoComplete":false})",
       "expectedIndex: invalid value: integer `-1`, expected u32"},
      {head + R"(0,"message":{"id":"m"},"autoComplete":false})", "message: missing field `peerId`"},
      {head + R"(0,"message":null,"autoComplete":false})", "message: invalid type: null, expected struct ChatMessage"},
      {head + R"(0,"message":)" + msg + R"(,"autoComplete":false,"lastChunkTs":null})",
       "lastChunkTs: invalid type: null, expected i64"},
      {R"(["/d/a.part","/d/a",10,4,0,)" + msg + ",true]", "ok"},
      {R"(["/d/a.part","/d/a",10,4,0,)" + msg + "]", "invalid length 6, expected struct UploadSession with 9 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_upload_session(c.text)), c.outcome) << c.text;

  // A record without the two last fields still loads, with zero and false in their place.
  auto older = read_upload_session(head + "0,\"message\":" + msg + R"(,"autoComplete":false})");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->last_chunk_ts, 0);
  EXPECT_FALSE(older->interrupted);

  // Only forms and types are checked: odd counters and paths come back as is.
  auto odd =
      read_upload_session(R"({"tempPath":"x","finalPath":"y","size":1,"received":99,"expectedIndex":7,"message":)" +
                          msg + R"(,"autoComplete":true})");
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(odd->received, 99u);
  EXPECT_EQ(odd->temp_path, "x");

  // The message keeps the message reader's alias and defaults.
  auto starred = read_upload_session(
      head + R"(0,"message":{"id":"m","peerId":"p","peerName":"n","direction":"in","kind":"file","status":"paused",)"
             R"("ts":1,"starred":true},"autoComplete":false})");
  ASSERT_TRUE(starred) << starred.error().message;
  EXPECT_TRUE(starred->message.favorited);
  EXPECT_EQ(starred->message.transferred, 0u);
}

TEST(UploadSession, PathsThatAreNotUtf8AreNotWritten) {
  // Three ways to be malformed: a byte that never occurs in UTF-8, a two-byte sequence cut short,
  // and an encoded surrogate half, U+D800.
  for (const auto& bad : {std::string("/d/\xff.part"), std::string("/d/\xC3"), std::string("/d/\xED\xA0\x80")}) {
    for (int which = 0; which < 2; ++which) {
      // A fresh session for each pass, so one path is bad and the other is good.
      UploadSession s = full_session();
      (which == 0 ? s.temp_path : s.final_path) = bad;
      auto r = upload_session_to_pretty_json(s);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
      std::string out = "keep";
      EXPECT_FALSE(write_upload_session(s, out));
      // A failed write leaves the caller's string untouched, even with the second path as the bad
      // one, when the first could already have been written.
      EXPECT_EQ(out, "keep");
    }
  }
  UploadSession s = full_session();
  s.final_path = "/下载/𝄞 é.txt";
  s.temp_path = s.final_path + ".part";
  auto r = upload_session_to_pretty_json(s);
  ASSERT_TRUE(r);
  auto back = read_upload_session(*r);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(UploadSession, FileName) {
  // ASCII letters, digits and '-' stay, and one '_' replaces each other character however many
  // bytes it takes. Dots and slashes go too, so "../.." yields five underscores and no path. Bytes
  // that form no character count singly. Different ids can share a name, as '.' and '_' both end
  // up as '_'.
  const std::pair<std::string, std::string> cases[] = {
      {"6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a", "6f1c2b1e-0d3a-4c1e-9b7e-2f8a1d3c4b5a.json"},
      {"AZaz09-", "AZaz09-.json"},
      {"a/b:c d\xC3\xA9", "a_b_c_d_.json"},  // slash, colon, space, é
      {"中文", "__.json"},                   // three bytes each
      {"𝄞x", "_x.json"},                     // four bytes
      {"../..", "_____.json"},
      {"a.b_c", "a_b_c.json"},
      {"", ".json"},
      {"\xff\xfe", "__.json"},  // stray bytes count one each
      {"\xE4\xB8", "__.json"},  // a cut-off sequence too
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(upload_session_file_name(id), name) << id;
}

}  // namespace
}  // namespace corvane
