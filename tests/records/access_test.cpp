/*
 * Pins the JSON text of the access records and the error messages of their readers. Two helpers
 * build filled payloads, which the golden table writes and compares byte by byte, the round-trip
 * checks read back, and the shared reader cases take as samples. A second table feeds hand-written
 * bodies to the five payload readers and compares the message each gives. The event, progress and
 * activity records are only written here, so their goldens alone hold their form.
 */
#include "records/access.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "reader_cases.hpp"

namespace corvane {
namespace {

// The name mixes non-ASCII text with quotes, so writing must leave the first as it is and escape
// the second. The value is built by position, so the order of the struct's fields matters here.
AccessRequestPayload full_request() {
  return {"r-1", "dev-a", "小明 \"A\"", "192.168.1.5", 47811, 1700000000000, true};
}

// Two roots, one of them non-ASCII, and a negative time stamp show that the list keeps its order
// and that ts is signed.
AccessRespondPayload full_respond() {
  return {"r-1", true, "dev-b", "Owner", "192.168.1.6", "tok-1", {"/home/u/Docs", "/srv/共享"}, -1};
}

TEST(AccessRecords, GoldenForms) {
  struct Case {
    std::string written;
    std::string golden;
  };
  // With no message the "message" key is left out of the output altogether; it is not written as
  // null. The copy below sets one and gets the key after "roots".
  AccessStateEvent state{"dev-b", "Owner", "granted", {"/home/u"}, std::nullopt};
  AccessStateEvent state_msg = state;
  state_msg.message = "会话已结束\n";
  // The total is the largest unsigned 64-bit value and must come out digit for digit, which a
  // detour through a double would not manage. The two empty braces leave target and error unset,
  // and then neither key is written.
  RemoteDownloadProgress plain{"d-1", "dev-b", "Owner", "a.bin", 18446744073709551615ull, 0, "running", {}, {}};
  RemoteDownloadProgress failed = plain;
  failed.status = "failed";
  failed.error = "boom";
  RemoteDownloadProgress full = failed;
  // Target and error are both set here, which fixes their order: target comes first, though error
  // was filled in earlier.
  full.target = "/home/u/Downloads/a.bin";

  const Case cases[] = {
      {access_request_payload_to_json(full_request()),
       R"({"requestId":"r-1","from":"dev-a","fromName":"小明 \"A\"","fromIp":"192.168.1.5","fromPort":47811,)"
       R"("ts":1700000000000,"reselect":true})"},
      {access_respond_payload_to_json(full_respond()),
       R"({"requestId":"r-1","approved":true,"from":"dev-b","fromName":"Owner","fromIp":"192.168.1.6","token":"tok-1",)"
       R"("roots":["/home/u/Docs","/srv/共享"],"ts":-1})"},
      // A refusal carries an empty token and no roots.
      {access_respond_payload_to_json({"r-1", false, "dev-b", "", "", "", {}, 0}),
       R"({"requestId":"r-1","approved":false,"from":"dev-b","fromName":"","fromIp":"","token":"","roots":[],"ts":0})"},
      {access_revoke_payload_to_json({"dev-a", "tok-1"}), R"({"from":"dev-a","token":"tok-1"})"},
      {access_ended_payload_to_json({"dev-b", ""}), R"({"from":"dev-b","token":""})"},
      {access_download_cancel_payload_to_json({"tok-1", "d-1"}), R"({"token":"tok-1","downloadId":"d-1"})"},
      {access_request_event_to_json({"r-1", "dev-a", "小明", "192.168.1.5", false}),
       R"({"requestId":"r-1","from":"dev-a","fromName":"小明","fromIp":"192.168.1.5","reselect":false})"},
      {access_state_event_to_json(state),
       R"({"peerId":"dev-b","peerName":"Owner","status":"granted","roots":["/home/u"]})"},
      {access_state_event_to_json(state_msg),
       R"({"peerId":"dev-b","peerName":"Owner","status":"granted","roots":["/home/u"],"message":"会话已结束\n"})"},
      {access_shared_event_to_json({"dev-a", "小明", "ended", {}}),
       R"({"peerId":"dev-a","peerName":"小明","status":"ended","roots":[]})"},
      {remote_download_progress_to_json(plain),
       R"({"id":"d-1","peerId":"dev-b","peerName":"Owner","fileName":"a.bin","total":18446744073709551615,)"
       R"("received":0,"status":"running"})"},
      {remote_download_progress_to_json(failed),
       R"({"id":"d-1","peerId":"dev-b","peerName":"Owner","fileName":"a.bin","total":18446744073709551615,)"
       R"("received":0,"status":"failed","error":"boom"})"},
      {remote_download_progress_to_json(full),
       R"({"id":"d-1","peerId":"dev-b","peerName":"Owner","fileName":"a.bin","total":18446744073709551615,)"
       R"("received":0,"status":"failed","target":"/home/u/Downloads/a.bin","error":"boom"})"},
      {shared_download_progress_to_json({"d-2", "dev-a", "小明", "b.txt", 10, 4, "sending"}),
       R"({"id":"d-2","peerId":"dev-a","peerName":"小明","fileName":"b.txt","total":10,"received":4,"status":"sending"})"},
      {shared_activity_to_json({"e-1", "dev-a", "小明", "download", "b.txt\t\x01", -9223372036854775807 - 1}),
       R"({"id":"e-1","peerId":"dev-a","peerName":"小明","kind":"download","detail":"b.txt\t\u0001",)"
       R"("ts":-9223372036854775808})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.golden);

  // The bodies read back equal from their one written form.
  EXPECT_EQ(read_access_request_payload(access_request_payload_to_json(full_request())).value(), full_request());
  EXPECT_EQ(read_access_respond_payload(access_respond_payload_to_json(full_respond())).value(), full_respond());
  EXPECT_EQ(read_access_revoke_payload(R"({"from":"dev-a","token":"tok-1"})").value(),
            (AccessRevokePayload{"dev-a", "tok-1"}));
  EXPECT_EQ(read_access_ended_payload(R"({"from":"dev-b","token":""})").value(), (AccessEndedPayload{"dev-b", ""}));
  EXPECT_EQ(read_access_download_cancel_payload(R"({"token":"tok-1","downloadId":"d-1"})").value(),
            (AccessDownloadCancelPayload{"tok-1", "d-1"}));
}

TEST(AccessRecords, CommonReaderCases) {
  testing::run_common_reader_cases(full_request());
  testing::run_common_reader_cases(full_respond());
  testing::run_common_reader_cases(AccessRevokePayload{"dev-a", "tok-1"});
  testing::run_common_reader_cases(AccessEndedPayload{"dev-b", "tok-1"});
  testing::run_common_reader_cases(AccessDownloadCancelPayload{"tok-1", "d-1"});
}

// "" when the body reads, else the reader's message.
template <class T>
std::function<std::string(std::string_view)> reader(json::Result<T> (*fn)(std::string_view)) {
  // The function pointer is captured by value, so the returned callable does not depend on the
  // helper's own parameter once it has returned.
  return [fn](std::string_view body) {
    auto r = fn(body);
    return r ? std::string() : r.error().message;
  };
}

TEST(AccessRecords, BodyEdgeCases) {
  const auto request = reader(&read_access_request_payload);
  const auto respond = reader(&read_access_respond_payload);
  const auto revoke = reader(&read_access_revoke_payload);
  const auto ended = reader(&read_access_ended_payload);
  const auto cancel = reader(&read_access_download_cancel_payload);
  // Wrapping the readers in std::function hides their different result types, which lets one table
  // mix all five bodies.
  struct Case {
    std::function<std::string(std::string_view)> read;
    std::string body;
    std::string error;  // empty: reads
  };
  // These are the only two fields a request must have, so each request row can add just the member
  // it is about.
  const std::string ids = R"("requestId":"r","from":"f")";
  // Ports stop at 65535, a fraction such as 1.0 is no integer, and null does not stand in for a
  // default. Unknown members are skipped, but names are case-sensitive. An array fills the fields
  // by position: two elements are enough because the other five have defaults, one gives "invalid
  // length 1", and an eighth is trailing. The column in the "{}{}"-style row is 29 because the
  // first object takes 28 characters. When several fields are missing, the earliest in field order
  // is named.
  const Case cases[] = {
      {request, "{" + ids + R"(,"fromName":null})", "fromName: invalid type: null, expected a string"},
      {request, "{" + ids + R"(,"fromPort":65535})", ""},
      {request, "{" + ids + R"(,"fromPort":65536})", "fromPort: invalid value: integer `65536`, expected u16"},
      {request, "{" + ids + R"(,"fromPort":-1})", "fromPort: invalid value: integer `-1`, expected u16"},
      {request, "{" + ids + R"(,"ts":-1})", ""},
      {request, "{" + ids + R"(,"ts":1.0})", "ts: invalid type: floating point `1.0`, expected i64"},
      {request, "{" + ids + R"(,"reselect":"true"})", "reselect: invalid type: string \"true\", expected a boolean"},
      {request, "{" + ids + R"(,"version":2,"extra":{"a":[null]}})", ""},
      {request, R"({"RequestId":"r","from":"f"})", "missing field `requestId`"},
      {request, R"(["r","f"])", ""},
      {request, R"(["r"])", "invalid length 1, expected struct AccessRequestPayload with 7 elements"},
      {request, R"(["r","f","n","1.2.3.4",1,2,true,false])", "trailing characters"},
      {request, " \t\r\n{" + ids + "}\n", ""},
      {request, "{" + ids + "}{}", "trailing characters at line 1 column 29"},
      {respond, R"({"requestId":"r"})", "missing field `approved`"},
      {respond, R"({"approved":true,"requestId":"r"})", "missing field `from`"},
      {respond, R"({"requestId":"r","approved":true,"from":"f","roots":["a",1]})",
       "roots[1]: invalid type: integer `1`, expected a string"},
      {respond, R"({"requestId":"r","approved":true,"from":"f","roots":null})",
       "roots: invalid type: null, expected a sequence"},
      {revoke, R"({"from":"a"})", ""},
      {ended, R"({"token":"t"})", "missing field `from`"},
      {ended, "[]", "invalid length 0, expected struct AccessEndedPayload with 2 elements"},
      {cancel, R"({"token":"t"})", "missing field `downloadId`"},
      {cancel, R"({"token":"t","download_id":"d"})", "missing field `downloadId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.error) << c.body;

  // The object and the array with only the two required fields must give the same record, with
  // empty strings, zeros and false for the rest.
  const auto minimal = read_access_request_payload("{" + ids + "}");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (AccessRequestPayload{"r", "f", "", "", 0, 0, false}));
  EXPECT_EQ(read_access_request_payload(R"(["r","f"])").value(), *minimal);
  EXPECT_EQ(read_access_revoke_payload(R"({"from":"a"})").value(), (AccessRevokePayload{"a", ""}));
}

}  // namespace
}  // namespace corvane
