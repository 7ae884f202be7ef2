/*
 * Tests how message states map to text and back, and how a state with an unknown text is kept.
 * Known names must agree across the free functions and the stored wrapper. Unknown texts pass
 * through a whole message, written and read again, without losing a byte.
 */
#include "records/message_status.hpp"

#include <gtest/gtest.h>

#include "records/chat_message.hpp"

namespace corvane {
namespace {

TEST(MessageStatus, NamesMapBothWays) {
  struct Case {
    MessageStatus status;
    std::string_view name;
  };
  const Case cases[] = {
      {MessageStatus::Pending, "pending"}, {MessageStatus::Sending, "sending"}, {MessageStatus::Receiving, "receiving"},
      {MessageStatus::Paused, "paused"},   {MessageStatus::Done, "done"},       {MessageStatus::Failed, "failed"},
  };
  // The wrapper is compared both with the plain enum and with a wrapper built from it, so reading
  // a name and constructing from the state must give equal objects.
  for (const auto& c : cases) {
    EXPECT_EQ(message_status_name(c.status), c.name);
    EXPECT_EQ(message_status_from_name(c.name), c.status);
    const auto stored = StoredStatus::from_text(c.name);
    EXPECT_EQ(stored, c.status);
    EXPECT_EQ(stored, StoredStatus(c.status));
    EXPECT_EQ(stored.text(), c.name);
  }
  EXPECT_EQ(message_status_name(MessageStatus::Other), "");
}

TEST(MessageStatus, UnknownTextsRoundTripByteForByte) {
  // Texts a newer build may store, and near misses of known names.
  const std::string_view texts[] = {"", "sent", "cancelled", "Done", "done ", "传输中", "a\"b\\c\n"};
  for (const auto text : texts) {
    const auto stored = StoredStatus::from_text(text);
    EXPECT_EQ(stored, MessageStatus::Other) << text;
    EXPECT_EQ(stored.text(), text);

    ChatMessage m;
    m.id = "a";
    m.status = stored;
    const std::string written = chat_message_to_json(m);
    auto back = read_chat_message(written);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->status.text(), text);
    EXPECT_EQ(chat_message_to_json(*back), written);
    EXPECT_EQ(chat_message_to_value(*back)["status"], std::string(text));
  }
  // Two unknown texts are told apart.
  EXPECT_NE(StoredStatus::from_text("sent"), StoredStatus::from_text("cancelled"));
}

// Unknown strings are tolerated, but a number is an error and does not turn into `Other`.
TEST(MessageStatus, ReadsOnlyStrings) {
  auto r =
      read_chat_message(R"({"id":"a","peerId":"p","peerName":"","direction":"in","kind":"text","status":3,"ts":5})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "status: invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace corvane
