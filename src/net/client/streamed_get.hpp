#pragma once

// A GET whose answer body is read piece by piece as the caller asks, so a
// proxy passes a file on without holding it and reads from the far side only
// as fast as its own client takes the bytes. The host is an IP literal: peers
// are addressed by the address the table heard them at, never through a proxy.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/client/peer_client.hpp"

namespace corvane::net {

struct StreamedGetLimits {
  std::chrono::milliseconds connect = std::chrono::milliseconds(8000);
  // Until the answer's head is complete.
  std::chrono::milliseconds head = std::chrono::seconds(15);
  // Longest silence while a piece of the body is awaited.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
};

// Downloads wait as long as the owner holds them paused.
inline constexpr std::chrono::hours kNoReadTimeout{24 * 365};

class StreamedResponse {
 public:
  virtual ~StreamedResponse() = default;
  virtual unsigned status() const = 0;
  // The first field of that name, case ignored.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // Up to buf.size() body bytes; 0 at the end; an error when the far side
  // failed or fell silent.
  virtual boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_some(
      std::span<char> buf) = 0;
  // Ends a pending read_some with an error; called on the reader's own
  // executor (strand), never from another thread.
  virtual void cancel() {}
};

boost::asio::awaitable<std::expected<std::unique_ptr<StreamedResponse>, HttpError>> streamed_get(
    std::string host, std::uint16_t port, std::string target, std::vector<std::pair<std::string, std::string>> headers,
    StreamedGetLimits limits = {});

// The open connection a StreamedGetConnection keeps between two requests.
struct KeptGetStream;

// One connection kept for a run of streamed GETs to one peer, such as the
// files of one archive, so each file does not pay for a connection of its
// own. A response hands the connection back when it is destroyed, and only
// once its body was read to the end and the peer agreed to keep it open;
// otherwise the next request opens a new one. A request that fails on a kept
// connection before its answer's head arrived is sent once more on a new
// one, so only requests that are safe to repeat go here. The responses run
// on the caller's executor and may outlive this object.
class StreamedGetConnection {
 public:
  StreamedGetConnection();
  ~StreamedGetConnection();
  StreamedGetConnection(const StreamedGetConnection&) = delete;
  StreamedGetConnection& operator=(const StreamedGetConnection&) = delete;

  boost::asio::awaitable<std::expected<std::unique_ptr<StreamedResponse>, HttpError>> get(
      std::string host, std::uint16_t port, std::string target,
      std::vector<std::pair<std::string, std::string>> headers, StreamedGetLimits limits = {});

 private:
  std::shared_ptr<KeptGetStream> kept_;
};

}  // namespace corvane::net
