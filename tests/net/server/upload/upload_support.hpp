/*
 * Sets up what an upload handler works on, runs the handler, and reads back what it left behind. A
 * test builds a PeerRequest with make_request, often with a MemoryBody as its stream, and passes
 * it with Fixture::ctx() to a handler whose coroutine Fixture::run() drives to its end on the
 * calling thread. The stores, the session table and the app double share the fixture's io_context,
 * which makes progress only while it is being run. Afterwards the test looks at records, peers and
 * sessions through the fixture's lookups, and at the disk through files_below and read_file.
 */
#pragma once

// A temporary data folder with real stores and a session table, a shell
// double that records events, request bodies that stream from memory, and
// helpers to run the upload handlers without sockets.

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"
#include "net/server/upload/session_table.hpp"
#include "support/recording_app.hpp"
#include "support/state_fixture.hpp"

namespace corvane::server::testing {

namespace fs = std::filesystem;

using test_support::Event;
using test_support::TempDir;
using FakeApp = test_support::RecordingApp;

inline std::vector<Event> named(const std::vector<Event>& events, std::string_view name) {
  std::vector<Event> out;
  for (const auto& e : events)
    if (e.name == name) out.push_back(e);
  return out;
}

// A field of a JSON event payload, as compact JSON text.
inline std::string field(const std::string& payload, std::string_view key) {
  // Parsing with exceptions off lets a bad payload show up as a marker in the failed comparison
  // instead of ending the test. The markers cannot be mistaken for values, since a JSON string is
  // returned with its quotes: for {"a":"x"} the key a gives "x", quotes included.
  auto v = nlohmann::json::parse(payload, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return "<unparsable>";
  if (!v.contains(std::string(key))) return "<missing>";
  return v[std::string(key)].dump();
}

// A request body served from memory in pieces, optionally breaking off.
class MemoryBody final : public BodyReader {
 public:
  // Without declare_length the body reports no length, as a chunked request would; piece caps what
  // a single read hands out, however large the caller's buffer is.
  explicit MemoryBody(std::string bytes, bool declare_length = true, std::size_t piece = 64 * 1024)
      : bytes_(std::move(bytes)), declare_(declare_length), piece_(piece) {}
  // The stream reports an error once this many bytes were handed out.
  MemoryBody& fail_after(std::size_t n) {
    fail_after_ = n;
    return *this;
  }
  // The declared length differs from the bytes.
  MemoryBody& declare(std::uint64_t n) {
    declared_ = n;
    return *this;
  }
  // Each piece waits for the executor once, so bodies of concurrent
  // requests interleave.
  MemoryBody& interleaved() {
    interleave_ = true;
    return *this;
  }

  boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_some(
      std::span<char> buf) override {
    // Posting to the executor suspends this coroutine and puts it behind the work already queued,
    // which gives another request its turn between two pieces.
    if (interleave_) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    // Tested before copying, so exactly fail_after_ bytes are delivered and the read after them
    // fails. With a limit of 100 and pieces of 64 the reads give 64, 36 and then the error; a
    // limit of 0 fails the first read.
    if (fail_after_ && pos_ >= *fail_after_) {
      co_return std::unexpected(make_error_code(boost::system::errc::connection_reset));
    }
    // Once everything is handed out this is 0, which is how the end of the body is told.
    std::size_t n = std::min({buf.size(), piece_, bytes_.size() - pos_});
    if (fail_after_) n = std::min(n, *fail_after_ - pos_);
    std::copy_n(bytes_.data() + pos_, n, buf.data());
    pos_ += n;
    co_return n;
  }
  std::optional<std::uint64_t> content_length() const override {
    // A length set with declare() wins over both the real size and a body built to report none.
    if (declared_) return declared_;
    if (!declare_) return std::nullopt;
    return bytes_.size();
  }
  std::size_t consumed() const { return pos_; }

 private:
  std::string bytes_;
  bool declare_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> fail_after_;
  std::optional<std::uint64_t> declared_;
  bool interleave_ = false;
};

// An upload from Alice, the sender both receiver tests use.
inline UploadMeta alice_meta(std::string id, std::string name, std::uint64_t size) {
  return UploadMeta{.id = std::move(id),
                    .file_name = std::move(name),
                    .size = size,
                    .from = "dev-A1B2C3",
                    .from_name = "Alice",
                    .from_ip = "192.168.1.20",
                    .ts = 1700000000000,
                    .batch_id = std::nullopt};
}

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  // Unsigned arithmetic wraps, so the same length and seed give the same bytes on each run. Seeds
  // 1 and 2 start from 2654435762 and 1013904227.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Every regular file below `root`, as paths relative to it.
inline std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that was never created counts as empty; the iterator below would throw on it.
  if (!fs::exists(root, ec)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

struct Headers {
  std::vector<std::pair<std::string, std::string>> list;
};

// The body reader is only borrowed: it must live until the handler has finished. A handler that
// reads the message as a whole gets its text from whole_body instead.
inline PeerRequest make_request(std::string_view target, const Headers& headers, BodyReader* body = nullptr,
                                std::string whole_body = {}) {
  PeerRequest req;
  req.message.method(http::verb::post);
  req.message.target(target);
  req.message.version(11);
  req.message.set(http::field::host, "192.168.1.10:47811");
  // insert keeps repeated headers side by side, where set would replace the earlier one.
  for (const auto& [k, v] : headers.list) req.message.insert(k, v);
  req.message.body() = std::move(whole_body);
  req.client = tcp::endpoint(boost::asio::ip::make_address("192.168.1.20"), 50000);
  req.body = body;
  return req;
}

// The order of the members matters: app takes its executor from io, so io has to be built before
// it and destroyed after it, and dir, being first, outlives everything that keeps files in it.
struct Fixture {
  TempDir dir;
  boost::asio::io_context io;
  FakeApp app{io.get_executor()};
  std::shared_ptr<AppState> state;
  std::shared_ptr<UploadSessionTable> table;
  std::shared_ptr<ServerHooks> hooks = std::make_shared<ServerHooks>();
  int attention_calls = 0;

  Fixture() {
    state = test_support::make_state(test_support::state_config("self-id-1", "receiver"), dir.path / "data",
                                     dir.path / "recv", io.get_executor());
    table = std::make_shared<UploadSessionTable>(io.get_executor());
    // The hook holds a pointer to this fixture, so the fixture must stay in place for as long as
    // the hook can be called.
    hooks->request_attention = [this] { ++attention_calls; };
  }

  // Carries the table of this moment, so a test has to ask for a new context after
  // restart_table().
  ServerContext ctx() { return ServerContext{&app, state, table, hooks}; }
  // A fresh table, as after a restart of the program.
  void restart_table() { table = std::make_shared<UploadSessionTable>(io.get_executor()); }

  fs::path recv() const { return dir.path / "recv"; }
  fs::path uploads() const { return dir.path / "data" / "uploads"; }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // An io_context that ran out of work stays stopped. Without the restart a second run() would
    // return at once and get() would wait forever. An exception thrown in the task comes out of
    // get().
    io.restart();
    io.run();
    return fut.get();
  }
  void run(boost::asio::awaitable<void> task) {
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.restart();
    io.run();
    fut.get();
  }

  std::optional<ChatMessage> message(const std::string& id) {
    for (auto& m : state->history->history_snapshot())
      if (m.id == id) return m;
    return std::nullopt;
  }
  std::optional<std::string> peer_ip(const std::string& id) {
    const auto peer = state->peers.find(id);
    if (!peer) return std::nullopt;
    return peer->ip;
  }
  // Returns a copy, so later changes to the session in the table do not show in it.
  std::optional<UploadSession> session(const std::string& id) {
    auto it = table->sessions.find(id);
    if (it == table->sessions.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace corvane::server::testing
