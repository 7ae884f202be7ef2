// The chat message readers: one message, and the list the history file holds.

#include "fuzz_support.hpp"
#include "records/chat_message.hpp"

// Tries the same text as a single message and as a list; refused input still passes through the
// error check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);

  auto one = read_chat_message(text);
  fuzz::check_error(one);
  if (one) {
    fuzz::check_round_trip(*one);
    // The dedicated writer and the generic one must agree exactly.
    FUZZ_CHECK(chat_message_to_json(*one) == json::to_json(*one));
  }

  auto list = read_chat_message_list(text);
  fuzz::check_error(list);
  if (list) {
    // The list writer appends to a string, so its output is read back and compared here.
    std::string compact;
    write_chat_message_list(*list, compact);
    auto again = read_chat_message_list(compact);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *list);
    fuzz::check_round_trip(*list);
  }
  return 0;
}
