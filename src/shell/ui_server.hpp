#pragma once

// The UI server: the page, its assets, local files for previews and the
// WebSocket bridge, on 127.0.0.1 only, guarded by a per-launch token.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

struct BridgeCall {
  std::string window;  // label of the calling window
  std::string cmd;
  std::string args_json;  // the "args" member as JSON text ("{}" when absent)
};

// ok: payload is the result as JSON text; not ok: payload is the error as JSON text.
using Responder = std::function<void(bool ok, std::string payload_json)>;

struct Asset;

struct UiServerHooks {
  // The embedded front end by URL path; the build's table when empty.
  std::function<const Asset*(std::string_view path)> assets;
  // Every call frame of the bridge; must call respond exactly once.
  std::function<void(BridgeCall call, Responder respond)> on_call;
  // A connection of `window` opened or closed (for window state in browser mode).
  std::function<void(const std::string& window, bool open)> on_connection;
  // How long a connection may stay silent before its request head has come.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
};

class UiServer {
 public:
  // Binds 127.0.0.1:port (0 = any free port) at once; serving starts on `io`.
  static std::shared_ptr<UiServer> start(boost::asio::io_context& io, std::uint16_t port, UiServerHooks hooks);
  virtual ~UiServer() = default;

  virtual std::uint16_t port() const = 0;
  virtual const std::string& token() const = 0;
  // "http://127.0.0.1:PORT/?token=T"
  virtual std::string url() const = 0;
  // Delivers an event to the connections of `label` (empty: all) that listen to `event`.
  virtual void emit(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  virtual void stop() = 0;
};

}  // namespace corvane::shell
