/*
 * Tests how the command table finds a command by name, turns a JSON object into typed parameters
 * and delivers the answer. Harness registers small commands with different parameter types and
 * counts the bodies that run; its call() dispatches one command, runs the loop until it is idle
 * and returns what the callback received. Error payloads are compared to the letter, quotes
 * included, so a change of wording shows up here.
 */
#include "commands/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace corvane {
namespace {

// What one dispatch produced. called stays false when the callback never ran, which is how an
// unknown name is recognised.
struct Answer {
  bool called = false;
  bool ok = false;
  std::string payload;
};

// The registered bodies capture this, so a Harness must stay where it was built and cannot be
// copied or moved while in use.
struct Harness {
  boost::asio::io_context io;
  CommandTable table;
  int body_runs = 0;

  Harness() {
    table.add_sync<std::string, std::optional<std::string>, std::uint64_t>(
        "get_history_page", {"peerId", "beforeId", "limit"},
        [this](CommandContext&, std::string peer, std::optional<std::string> before, std::uint64_t limit) {
          ++body_runs;
          return CommandResult(peer + "|" + before.value_or("-") + "|" + std::to_string(limit));
        });
    table.add_sync<std::uint32_t>("read_text_preview", {"maxBytes"}, [this](CommandContext&, std::uint32_t n) {
      ++body_runs;
      return CommandResult(std::to_string(n));
    });
    table.add_sync<std::uint8_t>("set_trust_level", {"level"}, [this](CommandContext&, std::uint8_t n) {
      ++body_runs;
      return CommandResult(std::to_string(n));
    });
    // Three results keep a missing or null value apart from an explicit false.
    table.add_sync<std::optional<bool>>("send_text", {"rich"}, [this](CommandContext&, std::optional<bool> rich) {
      ++body_runs;
      return CommandResult(rich ? (*rich ? "true" : "false") : "absent");
    });
    // This body does not count its runs. Its error comes from the body and not from the arguments,
    // so counting would break the check that a failed case left body_runs at 0.
    table.add_sync<std::string>("failing_cmd", {"x"}, [](CommandContext&, std::string) {
      return CommandResult(std::unexpected(std::string("boom \"quoted\"")));
    });
    // Parameters taken by value are kept in the coroutine's frame and stay valid across a
    // suspension. The captured this is reached through the lambda object, which therefore has to
    // outlive the coroutine.
    table.add_async<std::string>("async_echo", {"text"},
                                 [this](CommandContext, std::string text) -> boost::asio::awaitable<CommandResult> {
                                   ++body_runs;
                                   co_return json_result(text);
                                 });
  }

  // Runs one command to its end. Passing nullopt as args stands for a call whose payload was bytes
  // instead of JSON.
  Answer call(std::string name, std::optional<std::string> args) {
    Answer a;
    CommandCall c{std::move(name), std::move(args), [&a](bool ok, std::string p) {
                    EXPECT_FALSE(a.called) << "answered twice";
                    a = {true, ok, std::move(p)};
                  }};
    const bool known = table.dispatch(std::move(c), {}, io.get_executor());
    // The callback writes to a local by reference, so all work must be finished before returning;
    // run() comes back only when none is left.
    io.run();
    // An io_context that ran out of work stays stopped, and without restart() a second call() on
    // the same Harness would run nothing.
    io.restart();
    // An unknown name gets no callback, so the payload is filled in here while called stays false.
    if (!known) a.payload = command_not_found("?");
    return a;
  }
};

TEST(Dispatcher, ArgumentErrors) {
  struct Case {
    std::string name, args, payload;
    bool ok;
  };
  // Integers are tried at the edge of their type: 4294967295 fits u32 and 4294967296 does not,
  // likewise 255 and 256 for u8. Keys are read in registered order, so {"limit":"x"} reports the
  // missing peerId and not the bad limit. Null means absent for an optional parameter but is a
  // type error for a plain string, and unknown keys are ignored.
  const Case cases[] = {
      {"get_history_page", R"({"peerId":"p","limit":5})", "p|-|5", true},
      {"get_history_page", R"({"peerId":"p","beforeId":null,"limit":5,"extra":[1]})", "p|-|5", true},
      {"get_history_page", R"({"peerId":"p","limit":-1})",
       R"("invalid args `limit` for command `get_history_page`: invalid value: integer `-1`, expected u64")", false},
      {"get_history_page", R"({"peerId":"p","limit":2.5})",
       R"("invalid args `limit` for command `get_history_page`: invalid type: floating point `2.5`, expected u64")",
       false},
      {"get_history_page", R"({"peerId":"p"})",
       R"("invalid args `limit` for command `get_history_page`: command get_history_page missing required key limit")",
       false},
      {"get_history_page", R"({"limit":"x"})",
       R"("invalid args `peerId` for command `get_history_page`: command get_history_page missing required key peerId")",
       false},
      {"get_history_page", R"({"peerId":null,"limit":1})",
       R"("invalid args `peerId` for command `get_history_page`: invalid type: null, expected a string")", false},
      {"read_text_preview", R"({"maxBytes":4294967295})", "4294967295", true},
      {"read_text_preview", R"({"maxBytes":4294967296})",
       R"("invalid args `maxBytes` for command `read_text_preview`: invalid value: integer `4294967296`, expected u32")",
       false},
      {"set_trust_level", R"({"level":255})", "255", true},
      {"set_trust_level", R"({"level":256})",
       R"("invalid args `level` for command `set_trust_level`: invalid value: integer `256`, expected u8")", false},
      {"send_text", R"({})", "absent", true},
      {"send_text", R"({"rich":null})", "absent", true},
      {"send_text", R"({"rich":true})", "true", true},
      {"send_text", R"({"rich":"yes"})",
       R"("invalid args `rich` for command `send_text`: invalid type: string \"yes\", expected a boolean")", false},
      {"failing_cmd", R"({"x":"1"})", R"("boom \"quoted\"")", false},
      {"async_echo", R"({"text":"hé"})", R"("hé")", true},
      {"async_echo", R"({})",
       R"("invalid args `text` for command `async_echo`: command async_echo missing required key text")", false},
  };
  for (const auto& c : cases) {
    // A new Harness for each case starts body_runs at 0, which the check on refused calls depends
    // on.
    Harness h;
    auto a = h.call(c.name, c.args);
    ASSERT_TRUE(a.called) << c.name << " " << c.args;
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.payload, c.payload) << c.args;
    if (!c.ok) {
      EXPECT_EQ(h.body_runs, 0) << "body ran despite " << c.args;
    }
  }
}

TEST(Dispatcher, BytesPayloadFailsEveryKey) {
  Harness h;
  // No key can be read without JSON, so the error names peerId, the first one registered.
  auto a = h.call("get_history_page", std::nullopt);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(
      a.payload,
      R"("invalid args `peerId` for command `get_history_page`: command get_history_page expected a value for key peerId but the IPC call used a bytes payload")");
}

TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  // Near misses: a lookup that compared prefixes, ignored case or trimmed blanks would accept at
  // least one of them.
  for (const char* name : {"get_history_pag", "Get_history_page", "get_history_page ", "get_hist", "x", "",
                           "get_history_page_get_history_page_x"}) {
    auto a = h.call(name, "{}");
    EXPECT_FALSE(a.called) << name;
  }
  // Shows that the misses above were not caused by an empty table.
  EXPECT_TRUE(h.table.contains("get_history_page"));
}

}  // namespace
}  // namespace corvane
