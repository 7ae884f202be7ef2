/*
 * Checks that chosen kinds of hub events come out again as a "lan-event" whose payload wraps the
 * kind and the original payload. Each test emits on the hub of a Fixture and then looks at what
 * its window sink captured. The captures are read as soon as emit returns or the emitting threads
 * are joined, so the tests rely on delivery being finished by then.
 */
#include "core/events/forwarding.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "records/chat_message.hpp"

namespace corvane {
namespace {

struct Captured {
  std::string label, event, payload;
};

// The sink holds `this`. The mutex member makes the struct neither copyable nor movable, so that
// pointer stays valid for the life of the fixture.
struct Fixture {
  EventHub hub;
  std::mutex m;
  std::vector<Captured> lan;
  Fixture() {
    hub.set_window_sink([this](std::string_view label, std::string_view event, std::string_view payload) {
      if (event != "lan-event") return;
      std::lock_guard lock(m);
      lan.push_back({std::string(label), std::string(event), std::string(payload)});
    });
    register_event_kind_listeners(hub);
  }
};

TEST(EventForwarding, WrapsEveryKindWithSortedKeys) {
  Fixture f;
  ChatMessage m{.id = "i",
                .peer_id = "p",
                .peer_name = "n",
                .direction = "in",
                .kind = "text",
                .status = MessageStatus::Done,
                .ts = 3,
                .batch_id = "b"};
  struct Case {
    std::string kind, payload, envelope;
  };
  // An empty envelope means the result is checked by its start and end below. A payload that is
  // empty or not JSON is forwarded as null. 18446744073709551615 is 2^64-1, which would lose
  // digits if it passed through a double.
  const Case cases[] = {
      {"chat-message", chat_message_to_json(m), ""},
      {"message-removed", "\"abc\"", R"({"event":"message-removed","payload":"abc"})"},
      {"context-share-pick", "", R"({"event":"context-share-pick","payload":null})"},
      {"notice", "{not json", R"({"event":"notice","payload":null})"},
      {"transfer", R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":null}})",
       R"({"event":"transfer","payload":{"a":{"x":null,"y":[{"a":1,"b":2}]},"z":1}})"},
      {"peers-updated", "[18446744073709551615,-9223372036854775808]",
       R"({"event":"peers-updated","payload":[18446744073709551615,-9223372036854775808]})"},
  };
  for (const auto& c : cases) f.hub.emit(c.kind, c.payload);
  // One capture for each emit, in the same order, is what lets the loop pair them by index.
  ASSERT_EQ(f.lan.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].envelope.empty()) {
      EXPECT_EQ(f.lan[i].payload, cases[i].envelope);
    }
  }
  // A forwarded message lists batchId first and ts last.
  EXPECT_TRUE(f.lan[0].payload.starts_with(R"({"event":"chat-message","payload":{"batchId":"b","direction":"in")"));
  EXPECT_TRUE(f.lan[0].payload.ends_with(R"("ts":3}})"));
}

TEST(EventForwarding, OnlyTheTableIsForwarded) {
  Fixture f;
  // The last two are near misses: a kind must match in full and in case.
  for (const char* kind :
       {"screenshot-captured", "backup://progress", "update-progress", "upload-log", "chat-messagex", "Chat-message"}) {
    f.hub.emit(kind, "{}");
  }
  EXPECT_TRUE(f.lan.empty());
  // The forwarding never hears its own output.
  f.hub.emit("lan-event", "{}");
  // The one capture is the event emitted here, passing straight to the sink. If the forwarding
  // listened to it, a second, wrapped one would follow.
  EXPECT_EQ(f.lan.size(), 1u);
  f.lan.clear();
  for (auto kind : kLanEventKinds) f.hub.emit(kind, "1");
  // Pins the size of the table, so adding a kind to kLanEventKinds means changing this number.
  EXPECT_EQ(f.lan.size(), 26u);
}

TEST(EventForwarding, ManyThreadsAtOnce) {
  Fixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) f.hub.emit("notice", "\"x\"");
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads of 200 events make 1600: none lost, none doubled.
  EXPECT_EQ(f.lan.size(), 1600u);
}

}  // namespace
}  // namespace corvane
