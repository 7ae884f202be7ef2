/*
 * Supplies the sender tests with a scripted HTTP peer and an application whose stores live in a
 * temporary folder. FakePeer checks a request, picks its answer, and later rebuilds the received
 * texts and recalls from the server's request log. AppFixture builds the state on its own loop,
 * which a test has to run for queued work to progress, and collects upload starts in a list
 * instead of sending files.
 */
#include "net/sender/sender_support.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <fstream>

#include "common/i18n/translations.hpp"
#include "core/notes/notes_store.hpp"
#include "core/trust/trust_store.hpp"
#include "support/state_fixture.hpp"

namespace corvane::testing {

// The server is the last member, so the mutex and the script that answer() uses exist before it
// can take a request and outlive it on teardown.
FakePeer::FakePeer(const boost::asio::any_io_executor& executor)
    : server_(executor, [this](const RecordedRequest& r) { return answer(r); }) {}

// Replaces whatever is left of an earlier script instead of adding to it.
void FakePeer::script(std::vector<TestAnswer> answers) {
  std::lock_guard lock(mutex_);
  script_.assign(answers.begin(), answers.end());
}

// A wrong method, path or body is turned away before the script is looked at, so such a request
// uses up none of the scripted answers.
TestAnswer FakePeer::answer(const RecordedRequest& request) {
  if (request.method != "POST") return TestAnswer::status_only(405);
  if (request.target == "/api/message/remove") {
    return read_message_action(request.body) ? TestAnswer::ok() : TestAnswer::status_only(422);
  }
  if (request.target != "/api/message") return TestAnswer::status_only(404);
  if (!read_incoming_text(request.body)) return TestAnswer::status_only(422);
  std::lock_guard lock(mutex_);
  if (script_.empty()) return TestAnswer::ok();
  TestAnswer next = script_.front();
  script_.pop_front();
  return next;
}

// Reads the request log, not the answers: a text that was met with a scripted 500 or a closed
// connection is listed too, and one sent twice appears twice.
std::vector<IncomingText> FakePeer::texts() const {
  std::vector<IncomingText> out;
  for (const auto& r : server_.requests()) {
    if (r.target != "/api/message") continue;
    if (auto body = read_incoming_text(r.body)) out.push_back(*body);
  }
  return out;
}

std::vector<MessageAction> FakePeer::recalls() const {
  std::vector<MessageAction> out;
  for (const auto& r : server_.requests()) {
    if (r.target != "/api/message/remove") continue;
    if (auto body = read_message_action(r.body)) out.push_back(*body);
  }
  return out;
}

AppFixture::AppFixture() {
  i18n::ensure_translations_loaded();
  // The tests compare whole error messages, so the language has to be fixed.
  i18n::process_translations().set_english(true);
  Config config = test_support::state_config("self-1234", "Alice");
  config.screenshot_enabled = false;
  state = test_support::make_state(config, dir.path, dir.path / "recv", io.get_executor());
}

AppFixture::~AppFixture() {
  // Lets the tasks still queued on the loop end before the state goes.
  io.restart();
  // A loop that ran out of work stays stopped, and poll() would return at once without the restart
  // before it. poll() runs what is ready and does not wait for timers or sockets.
  io.poll();
}

PeerInfo AppFixture::add_peer(const std::string& id, const std::string& nickname, std::uint16_t port) {
  PeerInfo peer{.id = id, .nickname = nickname, .ip = "127.0.0.1", .port = port, .last_seen = 1, .platform = "linux"};
  state->peers.put(id, peer);
  return peer;
}

void AppFixture::remove_peer(const std::string& id) { state->peers.erase(id); }

// The returned function holds a pointer to this fixture and must not be called after it is gone.
sender::UploadSpawner AppFixture::spawner() {
  return [this](AppHandle&, const std::shared_ptr<AppState>&, sender::UploadStart start) {
    uploads.push_back(std::move(start));
  };
}

std::optional<ChatMessage> AppFixture::find(const std::string& id) const {
  for (auto& m : state->history->history_snapshot()) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

std::vector<ChatMessage> AppFixture::history() const { return state->history->history_snapshot(); }

ChatMessage AppFixture::store(ChatMessage m) { return state->history->upsert_history_message(m); }

std::filesystem::path AppFixture::write_file(const std::string& name, std::string_view bytes) const {
  auto path = dir.path / name;
  std::filesystem::create_directories(path.parent_path());
  // Overwrites an existing file. The stream is a temporary, so it is closed, and the bytes written
  // out, before the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

ChatMessage make_message(std::string id, std::string peer_id, std::string kind, MessageStatus status,
                         std::string direction) {
  ChatMessage m;
  m.id = std::move(id);
  m.peer_id = peer_id;
  m.peer_name = "Bob";
  m.direction = std::move(direction);
  m.kind = std::move(kind);
  m.status = std::move(status);
  m.ts = 1000;
  m.sender_ts = 1000;
  // Other kinds keep their text unset.
  if (m.kind == "text") m.text = "hi";
  return m;
}

}  // namespace corvane::testing
