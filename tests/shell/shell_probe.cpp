// A tiny application on top of run_shell, driven by the shell tests.
//   shell_probe [--no-window] [--ui-port N] [anything else, kept in argv]
// Environment: CORVANE_DATA_DIR (the data folder), PROBE_SETUP_DELAY_MS (a
// slow set-up), PROBE_PAGE=1 (a small page of its own instead of the
// embedded front end; on the event "probe-go" it navigates to the payload).
// In window mode it prints "PROBE-URL <url>" on stdout.
// Commands (anything else is an error):
//   probe_log -> the events seen, in order ("setup-begin", "setup-end",
//                "second-start", "window-closed:<label>", "page-loaded:<label>")
//   probe_second_starts -> [{args, cwd}]
//   probe_info -> {pid, argv, window: calling label, native}
//   probe_page_loaded {label} -> null (sent by the probe page)
//   probe_emit {event, payload, label?} -> null, through the event hub
//   probe_create_window {label} -> null, made from a runtime thread
//   probe_tray {show, quit, tooltip, sendTo, noDevices, chooseFiles} -> null;
//                probe_tray_texts {…} -> null; files sent from the tray are
//                logged as "tray-send:<device id>:<path>|<path>…"
//   probe_tray_devices {devices: [{id, name}]} -> null
//   probe_focus_query -> main_window_focused() of the window shell
//   probe_restart -> null, then the process restarts in place
//   probe_exit {code} -> null, then the process ends with that code
//   probe_screenshot {path} -> null, the screen as PNG (window mode only)

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/events/event_hub.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

#ifdef PROBE_GTK
#include <gtk/gtk.h>
#endif

namespace {

using corvane::shell::Asset;
using nlohmann::json;

constexpr char kPage[] =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>澈舟文件传输</title>"
    "<style>html,body{margin:0;height:100%}body{display:flex;align-items:center;justify-content:center;"
    "background:#e6f2ef;color:#0f4f4a;font:28px sans-serif}</style>"
    "<script type=\"module\" src=\"/assets/probe.js\"></script></head>"
    "<body><div id=\"root\">…</div></body></html>";
constexpr char kScript[] =
    "const label = new URLSearchParams(location.search).get('window') || 'main';\n"
    "const show = () => { document.getElementById('root').textContent = "
    "`CorVane shell probe: ${label} ${innerWidth}x${innerHeight}`; };\n"
    "show();\naddEventListener('resize', show);\n"
    "const ws = new WebSocket(`ws://${location.host}/bridge?window=${encodeURIComponent(label)}`);\n"
    "ws.onopen = () => {\n"
    "  ws.send(JSON.stringify({type: 'call', id: 1, cmd: 'plugin:event|listen', args: {event: 'probe-go'}}));\n"
    "  ws.send(JSON.stringify({type: 'call', id: 2, cmd: 'probe_page_loaded', args: {label}}));\n"
    "};\n"
    "ws.onmessage = (m) => {\n"
    "  const f = JSON.parse(m.data);\n"
    "  if (f.type === 'event' && f.event === 'probe-go') location.href = f.payload;\n"
    "};\n";

const Asset kAssets[] = {
    {"/index.html", {reinterpret_cast<const unsigned char*>(kPage), sizeof kPage - 1}},
    {"/assets/probe.js", {reinterpret_cast<const unsigned char*>(kScript), sizeof kScript - 1}},
};

struct Probe {
  std::mutex mutex;
  std::vector<std::string> log;
  json second_starts = json::array();
  corvane::shell::Shell* shell = nullptr;
  std::vector<std::string> argv;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(what));
  }
};

std::string ok(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

void later(corvane::shell::Shell& shell, std::function<void()> fn) {
  // Give the answer time to leave before the process changes.
  auto timer = std::make_shared<boost::asio::steady_timer>(shell.runtime(), std::chrono::milliseconds(100));
  timer->async_wait([timer, fn](const boost::system::error_code&) { fn(); });
}

void dispatch(Probe& probe, corvane::shell::BridgeCall call, corvane::shell::Responder respond) {
  json args = json::parse(call.args_json, nullptr, false);
  if (!args.is_object()) args = json::object();
  auto& shell = *probe.shell;
  if (call.cmd == "probe_log") {
    std::lock_guard lock(probe.mutex);
    return respond(true, ok(probe.log));
  }
  if (call.cmd == "probe_second_starts") {
    std::lock_guard lock(probe.mutex);
    return respond(true, ok(probe.second_starts));
  }
  if (call.cmd == "probe_info") {
    return respond(
        true,
        ok({{"pid", ::getpid()}, {"argv", probe.argv}, {"window", call.window}, {"native", shell.native_windows()}}));
  }
  if (call.cmd == "probe_page_loaded") {
    probe.note("page-loaded:" + args.value("label", std::string("?")));
    return respond(true, "null");
  }
  if (call.cmd == "probe_emit") {
    const std::string label = args.value("label", std::string());
    const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    if (label.empty()) {
      shell.events().emit(args.value("event", std::string("probe")), payload);
    } else {
      shell.events().emit_to(label, args.value("event", std::string("probe")), payload);
    }
    return respond(true, "null");
  }
  if (call.cmd == "probe_create_window") {
    corvane::shell::WindowConfig config;
    config.label = args.value("label", std::string("screenshot"));
    config.title = "截图";
    auto made = shell.create_window(config);
    return made ? respond(true, "null") : respond(false, json(made.error()).dump());
  }
  if (call.cmd == "probe_tray" || call.cmd == "probe_tray_texts") {
    corvane::shell::TrayTexts texts{args.value("show", std::string()),      args.value("quit", std::string()),
                                    args.value("tooltip", std::string()),   args.value("sendTo", std::string()),
                                    args.value("noDevices", std::string()), args.value("chooseFiles", std::string())};
    if (call.cmd == "probe_tray") {
      shell.create_tray(texts, [&probe](std::string id, std::vector<std::string> paths) {
        std::string entry = "tray-send:" + id + ":";
        for (std::size_t i = 0; i < paths.size(); ++i) entry += (i ? "|" : "") + paths[i];
        probe.note(entry);
      });
    } else {
      shell.set_tray_texts(texts);
    }
    return respond(true, "null");
  }
  if (call.cmd == "probe_tray_devices") {
    std::vector<corvane::shell::TrayDevice> devices;
    for (const auto& d : args.value("devices", json::array()))
      devices.push_back({d.value("id", std::string()), d.value("name", std::string())});
    shell.set_tray_devices(std::move(devices));
    return respond(true, "null");
  }
  if (call.cmd == "probe_focus_query") {
    auto focused = shell.window_shell()->main_window_focused();
    return respond(true, focused ? ok(*focused) : "null");
  }
  if (call.cmd == "probe_restart") {
    respond(true, "null");
    return later(shell, [&shell] { shell.restart(); });
  }
  if (call.cmd == "probe_exit") {
    const int code = args.value("code", 0);
    respond(true, "null");
    return later(shell, [&shell, code] { shell.exit(code); });
  }
#ifdef PROBE_GTK
  if (call.cmd == "probe_screenshot") {
    const std::string path = args.value("path", std::string());
    auto shared = std::make_shared<corvane::shell::Responder>(std::move(respond));
    shell.post_to_main([path, shared] {
      GdkWindow* root = gdk_get_default_root_window();
      GdkPixbuf* pixbuf =
          gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
      const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
      if (pixbuf) g_object_unref(pixbuf);
      (*shared)(saved, saved ? "null" : "\"cannot take the screenshot\"");
    });
    return;
  }
#endif
  respond(false, json("unknown command " + call.cmd).dump());
}

}  // namespace

int main(int argc, char** argv) {
  auto options = corvane::shell::shell_options_from_args(argc, argv);
  if (!options) {
    std::fprintf(stderr, "shell_probe: %s\n", options.error().c_str());
    return 2;
  }
  const char* data = std::getenv("CORVANE_DATA_DIR");
  if (!data || !*data) {
    std::fprintf(stderr, "shell_probe: CORVANE_DATA_DIR is not set\n");
    return 2;
  }
  options->data_dir = data;
  options->runtime_threads = 2;
  if (const char* page = std::getenv("PROBE_PAGE"); page && std::string_view(page) == "1") {
    options->assets = [](std::string_view path) -> const Asset* {
      for (const auto& a : kAssets) {
        if (a.path == path) return &a;
      }
      return nullptr;
    };
  }
  const int delay_ms = std::getenv("PROBE_SETUP_DELAY_MS") ? std::atoi(std::getenv("PROBE_SETUP_DELAY_MS")) : 0;

  Probe probe;
  probe.argv = options->argv;
  corvane::shell::ShellCallbacks callbacks;
  callbacks.setup = [&probe, delay_ms](corvane::shell::Shell& shell) -> std::expected<void, std::string> {
    probe.shell = &shell;
    probe.note("setup-begin");
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (shell.native_windows()) {
      std::printf("PROBE-URL %s\n", shell.ui_url().c_str());
      std::fflush(stdout);
    }
    probe.note("setup-end");
    return {};
  };
  callbacks.dispatch = [&probe](corvane::shell::BridgeCall call, corvane::shell::Responder respond) {
    dispatch(probe, std::move(call), std::move(respond));
  };
  callbacks.on_second_instance = [&probe](std::vector<std::string> args, std::string cwd) {
    probe.note("second-start");
    std::lock_guard lock(probe.mutex);
    probe.second_starts.push_back({{"args", args}, {"cwd", cwd}});
  };
  callbacks.on_window_closed = [&probe](const std::string& label) { probe.note("window-closed:" + label); };
  // A later start that asks to be refused is, as the application refuses bad share paths.
  callbacks.check_hand_over = [](const std::vector<std::string>& args,
                                 const std::string&) -> std::optional<std::string> {
    if (std::find(args.begin(), args.end(), "--refuse-me") != args.end()) return "refused: --refuse-me";
    return std::nullopt;
  };
  return corvane::shell::run_shell(std::move(*options), std::move(callbacks));
}
