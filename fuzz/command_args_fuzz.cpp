// The command-argument reader of the dispatcher: the arguments object of a
// bridge call, read key by key into typed values.
//
// Input: one byte that picks the command (its top bit sends the call as a
// bytes payload, without arguments), then the arguments' JSON text.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.hpp"
#include "fuzz_support.hpp"
#include "records/discovery.hpp"

namespace {

using namespace corvane;

// The arguments as an object again, optional ones left out when absent.
template <class T>
void add_member(std::string& out, std::string_view key, const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (!v) return;
    add_member(out, key, *v);
  } else {
    out += out.size() > 1 ? "," : "";
    json::append_string(out, key);
    out += ":" + json::to_json(v);
  }
}

template <class... A>
void add_echo(CommandTable& table, std::string name, std::array<std::string_view, sizeof...(A)> keys) {
  table.add_sync<A...>(std::move(name), keys, [keys](CommandContext&, A... values) {
    std::string out = "{";
    std::size_t i = 0;
    (add_member(out, keys[i++], values), ...);
    return CommandResult(out + "}");
  });
}

const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
    add_echo<std::string, std::optional<std::string>, std::uint64_t>(t, "get_history_page",
                                                                     {"peerId", "beforeId", "limit"});
    add_echo<std::uint32_t, std::uint8_t, std::int64_t>(t, "numbers_cmd", {"maxBytes", "level", "ts"});
    add_echo<bool, std::optional<bool>>(t, "flags_cmd", {"enabled", "rich"});
    add_echo<std::vector<std::string>, std::optional<std::vector<std::uint16_t>>>(t, "lists_cmd", {"paths", "ports"});
    add_echo<PeerInfo, std::optional<std::string>>(t, "record_cmd", {"peer", "note"});
    return t;
  }();
  return table;
}

constexpr std::array<std::string_view, 5> kNames = {"get_history_page", "numbers_cmd", "flags_cmd", "lists_cmd",
                                                    "record_cmd"};

struct Answer {
  int calls = 0;
  bool ok = false;
  std::string payload;
};

Answer call(std::string_view name, std::optional<std::string> args) {
  Answer a;
  CommandCall c{std::string(name), std::move(args), [&a](bool ok, std::string payload) {
                  ++a.calls;
                  a.ok = ok;
                  a.payload = std::move(payload);
                }};
  FUZZ_CHECK(commands().dispatch(std::move(c), {}, boost::asio::any_io_executor{}));
  FUZZ_CHECK(a.calls == 1);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kNames[(data[0] & 0x7f) % kNames.size()];
  std::optional<std::string> args;
  if (!(data[0] & 0x80)) args = std::string(fuzz::as_text(data + 1, size - 1));

  const Answer first = call(name, args);
  if (!first.ok) {
    // An error is a JSON string with something in it.
    auto error = json::read<std::string>(first.payload);
    FUZZ_CHECK(error.has_value());
    FUZZ_CHECK(!error->empty());
    return 0;
  }
  // What was read, written back as the arguments, reads the same.
  const Answer again = call(name, first.payload);
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(again.payload == first.payload);
  return 0;
}
