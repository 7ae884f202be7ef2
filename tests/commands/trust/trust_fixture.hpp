/*
 * Runs trust commands to their end on the test's own thread, with HTTP answers made in memory. A
 * test fills the Device's state, sets the poster's reply if the default will not do, and passes
 * ctx() and the poster to a command. run() spawns that coroutine on the io_context, drains it and
 * hands back its value. Afterwards the test reads the recorded posts and the state, which the
 * command has changed in place.
 */
#pragma once

// One device for the trust tests: a temporary data folder with real stores,
// a shell double that records events, and a stand-in for the peers that
// records every POST and answers as the test says.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/trust/peer_post.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "support/recording_app.hpp"
#include "support/state_fixture.hpp"

namespace corvane::trust_testing {

namespace fs = std::filesystem;

using test_support::Event;
using test_support::TempDir;
using FakeApp = test_support::RecordingApp;

// One call to post_json as the caller made it. An empty timeout means that the caller gave none.
struct Post {
  std::string host;
  std::uint16_t port = 0;
  std::string target;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;
};

// An error status is still an answer, so answer(500) holds a value. Its default body says ok,
// which lets tests show that the status alone makes it fail.
inline net::HttpResult answer(unsigned status, std::string body = R"({"ok":true})") {
  return net::HttpResponse{.status = status, .headers = {}, .body = std::move(body)};
}
// The transport failure, held as the error side of the result and so distinct from any HTTP
// status.
inline net::HttpResult no_answer() {
  return std::unexpected(net::HttpError{.stage = net::HttpStage::Connect, .message = "connection refused"});
}

// Records each POST and gives the answer of `reply` (200 {"ok":true} unless
// set).
class FakePoster final : public commands::PeerPoster {
 public:
  // Called after the post is recorded, while the command is still waiting. A test can change state
  // here to imitate something happening during the request.
  std::function<net::HttpResult(const Post&)> reply;

  boost::asio::awaitable<net::HttpResult> post_json(std::string host, std::uint16_t port, std::string target,
                                                    std::string json_text,
                                                    std::optional<std::chrono::milliseconds> timeout) const override {
    Post post{std::move(host), port, std::move(target), std::move(json_text), timeout};
    {
      // The lock ends before reply is called, so a reply may itself use posts(); holding this
      // non-recursive mutex over the call would deadlock.
      std::lock_guard lock(mutex_);
      posts_.push_back(post);
    }
    co_return reply ? reply(post) : answer(200);
  }

  // Returns a copy, so the result is a snapshot that later posts do not change.
  std::vector<Post> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  // Mutable because post_json is const in the interface but has to record.
  mutable std::mutex mutex_;
  mutable std::vector<Post> posts_;
};

struct Device {
  // Members are destroyed in reverse order, so state and app, which were given io's executor, go
  // before io, and the folder goes last.
  TempDir dir;
  boost::asio::io_context io;
  FakeApp app{io.get_executor()};
  std::shared_ptr<AppState> state;
  std::shared_ptr<FakePoster> poster = std::make_shared<FakePoster>();

  explicit Device(std::string id = "self-id-1", std::string nickname = "本机") {
    state = test_support::make_state(test_support::state_config(std::move(id), std::move(nickname)), dir.path,
                                     dir.path / "recv", io.get_executor());
  }

  // Holds a plain pointer to app, so the Device must outlive any command that uses the context.
  CommandContext ctx() { return CommandContext{state, &app}; }

  // Runs the task and everything it started on the runtime.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // The future also carries an exception out of the task, which get() rethrows in the test.
    // Draining has to come first: no other thread runs io, so get() would wait forever.
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    drain();
    return fut.get();
  }
  void drain() {
    // Once run() has run out of work the context counts as stopped, and without restart() the next
    // run() would return at once.
    io.restart();
    io.run();
  }

  void add_peer(PeerInfo p) {
    // Copied first, because p is moved in the same call and the order in which arguments are
    // evaluated is not fixed.
    const std::string id = p.id;
    state->peers.put(id, std::move(p));
  }
  std::optional<PeerInfo> peer(const std::string& id) const { return state->peers.find(id); }
  std::optional<OutgoingPairing> outgoing() const { return state->pairing.outgoing(); }
  std::optional<TrustRequestPayload> pending_request(const std::string& id) const {
    return state->pairing.trust_request(id);
  }
  void put_request(TrustRequestPayload r) { state->pairing.put_trust_request(std::move(r)); }
  std::vector<TrustedPeer> trusted() const { return state->trust->trusted_peers_sorted(); }
};

}  // namespace corvane::trust_testing
