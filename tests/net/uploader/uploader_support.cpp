/*
 * Prepares test files, runs the receiving side of a transfer and reads back what the sending
 * application recorded. The receiving device and the gated fake run their loops on threads of
 * their own, while the sender's loop turns inside the waiting helpers, so a test has to wait for
 * the sending side to move. The device's folders and port outlive a stop, which lets the next
 * start take up where the last one ended. The helpers over events go through the recorded payloads
 * again at each call, so clearing those resets what they report.
 */
#include "net/uploader/uploader_support.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/notes/notes_store.hpp"
#include "core/trust/trust_store.hpp"
#include "net/server/info_routes.hpp"
#include "net/server/peer_server.hpp"
#include "net/server/transfer/transfer_routes.hpp"
#include "net/server/upload/session_table.hpp"
#include "net/server/upload/upload_routes.hpp"
#include "net/server/upload/upload_sessions.hpp"
#include "records/upload.hpp"
#include "support/state_fixture.hpp"

namespace corvane::testing {

namespace asio = boost::asio;

void write_pattern_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // 128 * 1024 words of 8 bytes, a block of 1 MiB. The multiplier is odd, so the products wrap
  // modulo 2^64 without two offsets sharing a value, and the seed shifts the whole file.
  std::vector<std::uint64_t> block(128 * 1024);
  std::uint64_t offset = 0;
  while (offset < size) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = (offset + i * 8) * 0x9E3779B97F4A7C15ull + seed;
    // Cuts the last block: 2500000 bytes are two blocks of 1048576 and a rest of 402848.
    const std::uint64_t n = std::min<std::uint64_t>(size - offset, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    offset += n;
  }
}

std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read may come up short and set the stream's end state, yet it has filled part of
    // the buffer; gcount() tells how much of it counts.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

ReceiverHost::ReceiverHost(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "recv");
}

ReceiverHost::~ReceiverHost() { kill(); }

void ReceiverHost::start(std::uint16_t port) {
  // A start on a running device would otherwise replace the loop under its threads.
  kill();
  io_ = std::make_unique<asio::io_context>();
  app_ = std::make_unique<test_support::RecordingApp>(*io_, test_support::RecordingApp::Options{.post_to_loop = true});
  Config config = test_support::state_config(kId, "Bob");
  config.screenshot_enabled = false;
  state_ = test_support::make_state(config, root_ / "data", root_ / "recv", io_->get_executor());
  table_ = std::make_shared<UploadSessionTable>(io_->get_executor());
  server::ServerContext ctx{app_.get(), state_, table_, std::make_shared<server::ServerHooks>()};

  // Sessions of the earlier run first, as the program does before serving.
  auto resumed = asio::co_spawn(*io_, server::resume_upload_sessions(ctx), asio::use_future);
  // Runs on the calling thread until the resume has finished; it returns because no work guard
  // exists yet. A loop that ran dry counts as stopped, so without restart() the threads below
  // would leave run() at once. get() rethrows what the resume threw.
  io_->run();
  io_->restart();
  resumed.get();

  std::vector<server::Route> routes = server::upload_receive_routes();
  for (auto& r : server::transfer_control_routes()) routes.push_back(std::move(r));
  routes.push_back({server::http::verb::get, "/api/info", server::serve_self_info});
  asio::ip::tcp::acceptor acceptor(*io_);
  // At a first start without an argument both are 0 and the system picks a free port, which is
  // kept below for later starts.
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port ? port : port_);
  acceptor.open(endpoint.protocol());
  // Has to be set before bind(): connections of the previous run may linger on the port and would
  // make the bind fail.
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  port_ = acceptor.local_endpoint().port();
  state_->service_port = port_;
  server::serve_routes(ctx, std::move(acceptor), server::Router(std::move(routes)));

  work_.emplace(io_->get_executor());
  for (int i = 0; i < 3; ++i) threads_.emplace_back([io = io_.get()] { io->run(); });
}

void ReceiverHost::kill() {
  if (!io_) return;
  work_.reset();
  // stop() leaves queued handlers unrun, so connections break off without an orderly end. The
  // threads are joined before the objects they use are released.
  io_->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  // Our references go first, so the tables go with the last connection
  // when the loop is torn down, while its services still exist.
  table_.reset();
  state_.reset();
  // The loop goes before the app, because handlers destroyed with it were given a context that
  // points to the app.
  io_.reset();
  app_.reset();
}

std::optional<ChatMessage> ReceiverHost::message(const std::string& id) const {
  // Empty while the device is down, as kill() released the state.
  if (!state_) return std::nullopt;
  for (auto& m : state_->history->history_snapshot()) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

std::vector<std::string> ReceiverHost::event_names() const { return app_ ? app_->names() : std::vector<std::string>{}; }

std::vector<fs::path> ReceiverHost::files() const {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing folder or an error while advancing ends the walk without an exception, with what was
  // found so far.
  for (auto it = fs::recursive_directory_iterator(receive_dir(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool ReceiverHost::has_session(const std::string& id) const {
  // Looks at the disk, not at the table, so it also answers for a device that is stopped.
  return fs::exists(root_ / "data" / "uploads" / upload_session_file_name(id));
}

GatedReceiver::GatedReceiver() {
  work_.emplace(io_.get_executor());
  server_ =
      std::make_unique<TestHttpServer>(io_.get_executor(), [this](const RecordedRequest& r) { return answer(r); });
  // A waiting request blocks its thread, so there must be more threads than uploads expected at
  // once: with four, a fifth request would go unseen.
  for (int i = 0; i < 8; ++i) threads_.emplace_back([this] { io_.run(); });
}

GatedReceiver::~GatedReceiver() {
  // Handlers still waiting for a token would block their threads, and join() would not return.
  release_all();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  // The server's sockets are used by the loop's threads: closed only once
  // none of them runs.
  server_->stop();
}

TestAnswer GatedReceiver::answer(const RecordedRequest&) {
  std::unique_lock lock(mutex_);
  ++arrived_;
  ++in_flight_;
  most_ = std::max(most_, in_flight_);
  // The wait gives the mutex up, so other requests can count themselves in. A token released early
  // stays in `tokens_` and lets a later request straight through.
  cv_.wait(lock, [&] { return all_ || tokens_ > 0; });
  if (!all_) --tokens_;
  --in_flight_;
  return TestAnswer::ok();
}

void GatedReceiver::release(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    tokens_ += n;
  }
  cv_.notify_all();
}

void GatedReceiver::release_all() {
  {
    std::lock_guard lock(mutex_);
    all_ = true;
  }
  cv_.notify_all();
}

std::size_t GatedReceiver::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

std::size_t GatedReceiver::most_in_flight() const {
  std::lock_guard lock(mutex_);
  return most_;
}

std::vector<std::string> ScriptedReceiver::targets() const {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

std::vector<RecordedRequest> ScriptedReceiver::to(std::string_view target) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : server.requests())
    if (r.target == target) out.push_back(r);
  return out;
}

TestAnswer json_answer(std::string body) {
  TestAnswer a;
  a.body = std::move(body);
  return a;
}

std::vector<TransferProgress> SenderFixture::transfers(const std::string& id) const {
  std::vector<TransferProgress> out;
  for (const auto& payload : app.payloads("transfer")) {
    auto v = nlohmann::json::parse(payload, nullptr, false);
    if (v.is_discarded() || v.value("id", "") != id) continue;
    out.push_back(TransferProgress{.id = v.value("id", ""),
                                   .peer_id = v.value("peerId", ""),
                                   .direction = v.value("direction", ""),
                                   .file_name = v.value("fileName", ""),
                                   .size = v.value("size", std::uint64_t{0}),
                                   .transferred = v.value("transferred", std::uint64_t{0}),
                                   .status = StoredStatus::from_text(v.value("status", ""))});
  }
  return out;
}

std::vector<std::string> SenderFixture::upload_log() const {
  std::vector<std::string> out;
  for (const auto& payload : app.payloads("upload-log")) {
    auto v = nlohmann::json::parse(payload, nullptr, false);
    out.push_back(v.is_string() ? v.get<std::string>() : "<not a string>");
  }
  return out;
}

std::vector<std::string> SenderFixture::log_lines(std::string_view part) const {
  std::vector<std::string> out;
  for (auto& line : upload_log()) {
    // A plain substring search: "chunk #1" would also find #10 to #12, so callers add what follows
    // the number.
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

std::vector<std::string> SenderFixture::notices() const {
  std::vector<std::string> out;
  for (const auto& payload : app.payloads("notice")) {
    auto v = nlohmann::json::parse(payload, nullptr, false);
    out.push_back(v.is_string() ? v.get<std::string>() : payload);
  }
  return out;
}

std::optional<StoredStatus> SenderFixture::status(const std::string& id) const {
  auto m = find(id);
  if (!m) return std::nullopt;
  return m->status;
}

bool SenderFixture::wait_status(const std::string& id, MessageStatus wanted, std::chrono::milliseconds limit) {
  // A missing record gives an empty status, which equals no wanted one, so the wait goes on until
  // the limit.
  return run_until(
      io, [&] { return status(id) == std::optional<StoredStatus>(wanted); }, limit);
}

void SenderFixture::run_for(std::chrono::milliseconds time) { test_support::run_for(io, time); }

bool SenderFixture::wait_slots_free(std::chrono::milliseconds limit) {
  return run_until(
      io, [&] { return state->transfers.upload_slots().available() == kUploadSlots; }, limit);
}

std::uint64_t SenderFixture::sent_so_far(const std::string& id) const {
  // 0 when nothing was reported. The maximum is taken because a second run starts from the
  // receiver's count, which may be lower than what was reported before.
  std::uint64_t most = 0;
  for (const auto& t : transfers(id)) most = std::max(most, t.transferred);
  return most;
}

}  // namespace corvane::testing
