/*
 * Turns a local preview request into a download request to the owner's device and relays the body
 * piece by piece. Address, Host and secret are checked before the query may name a peer; the grant
 * stored for that peer then supplies address, port and token. The owner's answer contributes its
 * status, length, content range and body, while the other headers are set here. The length must be
 * known up front, because RelayedBody finds its end by counting.
 */
#include "net/server/remote/preview_proxy.hpp"

#include <algorithm>

#include "common/util/percent.hpp"
#include "common/util/secrets.hpp"
#include "core/state/app_state.hpp"
#include "net/client/streamed_get.hpp"
#include "net/server/remote/file_route.hpp"
#include "records/query_string.hpp"

namespace corvane::server {

namespace asio = boost::asio;

namespace {

// The owner's body, passed on as the serving task asks for more.
class RelayedBody final : public ByteSource {
 public:
  // Takes over the owner's response and keeps it for as long as the body lives. left_ counts down
  // while size_ keeps the total.
  RelayedBody(std::unique_ptr<net::StreamedResponse> from, std::uint64_t size)
      : from_(std::move(from)), left_(size), size_(size) {}
  std::uint64_t size() const override { return size_; }
  // Never asks for more than is left. A size of 10 read through a buffer of 8 asks for 8, then 2,
  // then returns 0 without touching the connection. An error is passed on and leaves the count as
  // it was.
  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read(std::span<char> buf) override {
    if (left_ == 0) co_return std::size_t{0};
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf.size()));
    auto got = co_await from_->read_some(buf.first(want));
    if (got) left_ -= *got;
    co_return got;
  }

 private:
  std::unique_ptr<net::StreamedResponse> from_;
  std::uint64_t left_;
  std::uint64_t size_;
};

// Accepts tabs and the characters from space to tilde. Line breaks fail, so a value copied into
// the outgoing request cannot start another header line.
bool printable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
}

// The whole text must match, port included. On port 8080 "localhost:8080" passes, while
// "localhost" and "LOCALHOST:8080" do not.
bool host_is_this_service(std::string_view host, std::uint16_t port) {
  const std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "localhost" + p;
}

// The secret travels as the query key "key", given once.
std::optional<std::string> secret_of(std::string_view query) {
  auto pairs = parse_query_string(query);
  if (!pairs) return std::nullopt;
  std::optional<std::string> found;
  for (auto& pair : *pairs) {
    if (pair.key != "key") continue;
    // A second "key" gives the same result as none, instead of letting the first or the last one
    // win.
    if (found) return std::nullopt;
    found = std::move(pair.value);
  }
  return found;
}

// Takes plain digits only: "120" is built up as 1, 12, 120, while an empty text, "+5" or "5 "
// gives none.
std::optional<std::uint64_t> length_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9' || v > UINT64_MAX / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

// The values are encoded one by one, so an "&" or "=" inside a path stays part of the path: "a&b"
// is sent as "a%26b".
std::string remote_preview_url(std::uint16_t port, std::string_view peer, std::string_view path,
                               std::string_view secret) {
  return "http://127.0.0.1:" + std::to_string(port) + "/api/remote-preview?peer=" + util::form_urlencode(peer) +
         "&path=" + util::form_urlencode(path) + "&key=" + util::form_urlencode(secret);
}

asio::awaitable<PeerResponse> proxy_remote_preview(ServerContext ctx, PeerRequest& req) {
  auto& state = *ctx.state;
  if (!is_loopback_address(req.client.address())) co_return empty_response(http::status::forbidden);
  if (!host_is_this_service(req.message[http::field::host], state.service_port.load())) {
    co_return empty_response(http::status::forbidden);
  }
  const std::string_view query_text = target_query(req.message.target());
  const auto secret = secret_of(query_text);
  if (!secret || !util::secret_matches(state.remote.preview_secret, *secret)) {
    co_return empty_response(http::status::forbidden);
  }
  // Parsed after the secret is accepted, so a caller without it gets 403 even for a malformed
  // query.
  const auto query = read_remote_preview_query(query_text);
  if (!query) co_return empty_response(http::status::bad_request);
  const auto grant = state.remote.remote_sessions.find(query->peer);
  if (!grant) co_return empty_response(http::status::forbidden);

  std::vector<std::pair<std::string, std::string>> headers;
  // A Range with unprintable bytes is dropped, not refused; the owner is then asked for the whole
  // file.
  if (const auto range = req.message.find(http::field::range);
      range != req.message.end() && printable(range->value())) {
    headers.emplace_back("range", std::string(range->value()));
  }
  std::string host = grant->ip;
  std::string target = "/api/access/download?token=" + util::form_urlencode(grant->token) +
                       "&path=" + util::form_urlencode(query->path) + "&preview=1";
  auto answer = co_await net::streamed_get(std::move(host), grant->port, std::move(target), std::move(headers));
  if (!answer) co_return empty_response(http::status::bad_gateway);
  auto& from = *answer;
  const unsigned status = from->status();
  // Every status outside 200 to 299 becomes 404, so the page cannot tell an owner's refusal from a
  // missing file.
  if (status < 200 || status > 299) co_return empty_response(http::status::not_found);
  const auto length = length_of(from->header("content-length"));
  if (!length) co_return empty_response(http::status::bad_gateway);

  PeerResponse res;
  // Only 206 is kept as it is; other success codes go out as 200.
  res.status = status == 206 ? http::status::partial_content : http::status::ok;
  // The type follows from the extension in the requested path, not from what the owner's answer
  // claims.
  res.headers.set(http::field::content_type, content_type_for_extension(std::filesystem::path(query->path)));
  res.headers.set(http::field::content_disposition, "inline");
  res.headers.set(http::field::accept_ranges, "bytes");
  if (const auto range = from->header("content-range")) res.headers.set(http::field::content_range, *range);
  // The owner's file is shown, never run: no sniffing into HTML, and an SVG
  // opened on its own gets no script and no origin.
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.headers.set("Content-Security-Policy", "sandbox");
  // `from` refers into `answer` and is emptied by this move, so its headers have to be read before
  // it.
  res.stream = std::make_shared<RelayedBody>(std::move(from), *length);
  co_return res;
}

}  // namespace corvane::server
