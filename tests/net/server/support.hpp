/*
 * Runs handler coroutines to completion on the calling thread, with requests built by hand.
 * Fixture owns the io_context, and nothing else here drives it, so work queued on it advances only
 * during a run() call. make_request fills in what the HTTP parser and the socket would have
 * supplied, down to the client's endpoint. Answers are read back through body_text, which needs
 * the same Fixture because draining a streamed body is itself a coroutine.
 */
#pragma once

// A temporary data folder with real stores, a shell double that records
// events, and helpers that run a handler without sockets.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "net/server/router.hpp"
#include "net/server/server_context.hpp"
#include "support/recording_app.hpp"
#include "support/state_fixture.hpp"

namespace corvane::server::testing {

namespace fs = std::filesystem;

using test_support::Event;
using test_support::TempDir;
using FakeApp = test_support::RecordingApp;

// Replaces a file that is already there. Binary mode keeps line ends as given, and the temporary
// stream closes at the end of its statement, so the text is written out before the function
// returns.
inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// What a local script of this user would read from the data folder.
inline constexpr std::string_view kTestLocalToken = "local-token-of-the-test";

// Member order matters: app takes its executor from io, so io comes first, and the reverse order
// of destruction drops this reference to state before app, io and dir go.
struct Fixture {
  TempDir dir;
  boost::asio::io_context io;
  FakeApp app{io.get_executor()};
  std::shared_ptr<AppState> state;
  std::shared_ptr<ServerHooks> hooks = std::make_shared<ServerHooks>();
  int attention_calls = 0;

  Fixture() {
    state = test_support::make_state(test_support::state_config("self-id-1", "本机"), dir.path, dir.path / "recv",
                                     io.get_executor());
    // The hook keeps this object's address, so a Fixture has to stay where it was built.
    hooks->request_attention = [this] { ++attention_calls; };
    hooks->local_token = kTestLocalToken;
    hooks->program_dir = dir.path / "program";
    fs::create_directories(*hooks->program_dir);
  }

  ServerContext ctx() { return ServerContext{&app, state, nullptr, hooks}; }

  void add_peer(PeerInfo p) {
    // Copied first, because the order in which arguments are evaluated is unspecified and the move
    // could empty p.id before it is read.
    const std::string id = p.id;
    state->peers.put(id, std::move(p));
  }
  std::optional<PeerInfo> peer(const std::string& id) { return state->peers.find(id); }
  std::vector<ChatMessage> history() { return state->history->history_snapshot(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // A context that ran out of work stays stopped. Without the restart a second run() would
    // return at once and fut.get() would wait forever.
    io.restart();
    io.run();
    // Rethrows here whatever the coroutine threw.
    return fut.get();
  }
};

// Fakes answer through this, so that no coroutine lambda has to outlive the
// call that made it.
inline boost::asio::awaitable<std::expected<ChatMessage, std::string>> ready(
    std::expected<ChatMessage, std::string> value) {
  co_return value;
}

inline tcp::endpoint endpoint(std::string_view address, unsigned short port = 50000) {
  return {boost::asio::ip::make_address(std::string(address)), port};
}

// A request as a client on `client` would send it.
inline PeerRequest make_request(http::verb method, std::string_view target, std::string body = {},
                                std::string_view content_type = "application/json",
                                tcp::endpoint client = endpoint("192.168.1.20")) {
  PeerRequest req;
  req.message.method(method);
  req.message.target(target);
  req.message.version(11);
  req.message.set(http::field::host, "127.0.0.1:47811");
  if (!content_type.empty()) req.message.set(http::field::content_type, content_type);
  req.message.body() = std::move(body);
  // Derives Content-Length from the body, so it has to follow the line that sets it.
  req.message.prepare_payload();
  req.client = client;
  return req;
}

// A header that is absent reads as an empty string, just like one with an empty value.
inline std::string header(const PeerResponse& res, http::field f) { return std::string(res.headers[f]); }

// A read error ends the loop as a count of zero does, and the bytes gathered up to then are
// returned. A 20-byte body needs at least three reads that deliver data.
inline boost::asio::awaitable<std::string> drain(std::shared_ptr<ByteSource> src) {
  std::string out;
  char buf[7];  // small, so a file takes many reads
  for (;;) {
    auto got = co_await src->read(std::span<char>(buf, sizeof buf));
    if (!got || *got == 0) break;
    out.append(buf, *got);
  }
  co_return out;
}

inline std::string body_text(Fixture& f, PeerResponse& res) {
  if (!res.stream) return res.body;
  return f.run(drain(res.stream));
}

}  // namespace corvane::server::testing
