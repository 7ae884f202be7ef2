#pragma once

// What the uploader tests share: a sending application (the message tests'
// fixture), a real receiving device on 127.0.0.1 that runs on threads of
// its own and can be killed and started again, scriptable fake receivers,
// and large files on tmpfs with their SHA-256.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state/app_state.hpp"
#include "net/client/test_server.hpp"
#include "net/sender/sender_support.hpp"
#include "records/chat_message.hpp"
#include "records/history_views.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
struct UploadSessionTable;
}

namespace corvane::testing {

namespace fs = std::filesystem;

// A folder on tmpfs (RAM) when there is one, for files of 100 MiB.
struct RamFolder : test_support::TempDir {
  RamFolder() : TempDir("up", test_support::ram_folder_base()) {}
};

// `size` bytes whose every 8-byte word tells its own offset, so a chunk in
// the wrong place shows.
void write_pattern_file(const fs::path& path, std::uint64_t size, std::uint64_t seed = 1);
// Hexadecimal SHA-256 of the file; empty when it cannot be read.
std::string file_sha256(const fs::path& path);

// A receiving device: the receive routes, the transfer-control routes and
// /api/info over the real peer server, on 127.0.0.1, with its own loop
// threads. kill() drops every connection at once as a crashed program
// would; start() again takes up the sessions that were left, as the next
// run of the program does.
class ReceiverHost {
 public:
  explicit ReceiverHost(fs::path root);
  ~ReceiverHost();
  ReceiverHost(const ReceiverHost&) = delete;
  ReceiverHost& operator=(const ReceiverHost&) = delete;

  // port 0: a free one; a later start() reuses the port it got.
  void start(std::uint16_t port = 0);
  void kill();
  bool running() const { return io_ != nullptr; }

  std::uint16_t port() const { return port_; }
  const std::shared_ptr<AppState>& state() const { return state_; }
  fs::path receive_dir() const { return root_ / "recv"; }
  std::optional<ChatMessage> message(const std::string& id) const;
  std::vector<std::string> event_names() const;
  // Every regular file below the receive folder.
  std::vector<fs::path> files() const;
  bool has_session(const std::string& id) const;

  static constexpr const char* kId = "receiver-9876";

 private:
  fs::path root_;
  std::uint16_t port_ = 0;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<test_support::RecordingApp> app_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<UploadSessionTable> table_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// A fake receiver on a pool of threads whose handler may block: each
// request waits for the test to let it go, so the test sees exactly how
// many uploads are in flight.
class GatedReceiver {
 public:
  GatedReceiver();
  ~GatedReceiver();
  std::uint16_t port() const { return server_->port(); }
  // Lets `n` waiting (or future) requests be answered 200 {"ok":true}.
  void release(std::size_t n);
  void release_all();
  std::size_t arrived() const;
  std::size_t most_in_flight() const;
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

 private:
  TestAnswer answer(const RecordedRequest& request);
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<TestHttpServer> server_;
  std::vector<std::thread> threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t tokens_ = 0;
  bool all_ = false;
  std::size_t arrived_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t most_ = 0;
};

// A fake peer that answers by path; anything unscripted gets 200
// {"ok":true}. Serves on the executor it is given.
struct ScriptedReceiver {
  using Script = std::function<TestAnswer(const RecordedRequest&)>;
  explicit ScriptedReceiver(const boost::asio::any_io_executor& ex)
      : server(ex, [this](const RecordedRequest& r) {
          std::lock_guard lock(mutex);
          auto it = script.find(r.target);
          return it == script.end() ? TestAnswer::ok() : it->second(r);
        }) {}
  std::mutex mutex;
  std::map<std::string, Script> script;
  TestHttpServer server;

  std::uint16_t port() const { return server.port(); }
  // "METHOD target" of every request so far.
  std::vector<std::string> targets() const;
  std::vector<RecordedRequest> to(std::string_view target) const;
};

TestAnswer json_answer(std::string body);

// The sending application with helpers over its events and upload log.
struct SenderFixture : AppFixture {
  std::vector<TransferProgress> transfers(const std::string& id) const;
  std::vector<std::string> upload_log() const;
  // Lines of the upload log that contain `part`.
  std::vector<std::string> log_lines(std::string_view part) const;
  std::vector<std::string> notices() const;
  std::optional<StoredStatus> status(const std::string& id) const;
  // Runs the loop until the record has the status (or `limit` passes).
  bool wait_status(const std::string& id, MessageStatus status,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Runs the loop for a while, whatever happens.
  void run_for(std::chrono::milliseconds time);
  // Runs the loop until every upload slot is free again.
  bool wait_slots_free(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The largest `transferred` reported for the id so far.
  std::uint64_t sent_so_far(const std::string& id) const;
};

}  // namespace corvane::testing
