#pragma once

// An in-memory application for the sender and message-command tests: real
// stores in a temporary data folder, an application handle that records
// every event, and a fake peer on 127.0.0.1 that answers /api/message and
// /api/message/remove as a peer would, recording what it received.

#include <boost/asio/io_context.hpp>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "net/client/test_server.hpp"
#include "net/sender/outgoing.hpp"
#include "records/chat_message.hpp"
#include "records/peer_requests.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

// Work for the main thread waits for the loop, as with the real shell.
struct RecordingApp : test_support::RecordingApp {
  explicit RecordingApp(boost::asio::io_context& io) : test_support::RecordingApp(io, {.post_to_loop = true}) {}
};

// A peer's HTTP service as far as texts and recalls go. Answers to
// /api/message come from the script in order, then 200 {"ok":true}.
class FakePeer {
 public:
  explicit FakePeer(const boost::asio::any_io_executor& executor);

  std::uint16_t port() const { return server_.port(); }
  void script(std::vector<TestAnswer> answers);
  std::vector<IncomingText> texts() const;
  std::vector<MessageAction> recalls() const;
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void stop() { server_.stop(); }

 private:
  TestAnswer answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::deque<TestAnswer> script_;
  TestHttpServer server_;
};

using TempFolder = test_support::TempDir;

struct AppFixture {
  TempFolder dir;
  boost::asio::io_context io;
  RecordingApp app{io};
  std::shared_ptr<AppState> state;
  std::vector<sender::UploadStart> uploads;

  // Self id "self-1234", nickname "Alice", English texts.
  AppFixture();
  ~AppFixture();

  PeerInfo add_peer(const std::string& id, const std::string& nickname, std::uint16_t port);
  void remove_peer(const std::string& id);
  // Records every upload start instead of uploading.
  sender::UploadSpawner spawner();

  std::optional<ChatMessage> find(const std::string& id) const;
  std::vector<ChatMessage> history() const;
  // A stored record with the fields the history tests look at.
  ChatMessage store(ChatMessage m);
  std::filesystem::path write_file(const std::string& name, std::string_view bytes) const;
};

ChatMessage make_message(std::string id, std::string peer_id, std::string kind = "text",
                         MessageStatus status = MessageStatus::Done, std::string direction = "out");

}  // namespace corvane::testing
