// A stand-in for `corvane --no-window` that the browser tests drive: the real
// UI server and embedded front end, with a fixed dispatcher behind the bridge.
//   get_config  -> a fixed configuration
//   probe_emit  -> null, then one "lan-event" to every window; its payload is
//                  args.payload when given
//   anything else -> an error
// Prints "CorVane UI: URL" like the application and runs until SIGINT/SIGTERM.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/ui_server.hpp"

namespace {

constexpr const char* kConfig = R"({"device_name":"probe-device","device_id":"00000000-0000-4000-8000-000000000001",)"
                                R"("port":47811,"download_dir":"/tmp/澈舟文件传输","auto_accept":false})";

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ui-port") == 0 && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--no-window") != 0) {
      std::fprintf(stderr, "ui_probe: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  boost::asio::io_context io;
  std::shared_ptr<corvane::shell::UiServer> server;
  std::weak_ptr<corvane::shell::UiServer> weak;

  corvane::shell::UiServerHooks hooks;
  hooks.on_call = [&weak](corvane::shell::BridgeCall call, corvane::shell::Responder respond) {
    if (call.cmd == "get_config") {
      respond(true, kConfig);
    } else if (call.cmd == "probe_emit") {
      auto args = nlohmann::json::parse(call.args_json, nullptr, false);
      nlohmann::json payload = {{"event", "probe"}, {"payload", {{"n", 1}}}};
      if (args.is_object() && args.contains("payload")) payload = args["payload"];
      respond(true, "null");
      if (auto s = weak.lock()) s->emit("", "lan-event", payload.dump());
    } else {
      respond(false, nlohmann::json("unknown command " + call.cmd).dump());
    }
  };
  server = corvane::shell::UiServer::start(io, port, hooks);
  weak = server;

  std::printf("CorVane UI: %s\n", server->url().c_str());
  std::fflush(stdout);

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server->stop();
    io.stop();
  });
  io.run();
  return 0;
}
