/*
 * Gives the shell tests a child process, a client for its WebSocket bridge and a ready-made check
 * of the tray menu. `Child` starts a program and hands out its output line by line; `parse_ui_url`
 * turns an address into the port and token that `Bridge` needs to connect. `Bridge` sends a
 * command and blocks until its answer comes, setting aside events that arrive meanwhile for
 * `next_event`. It runs its own I/O loop inside each read, so nothing is received between calls.
 */
#pragma once

// Runs shell_probe as a real process and talks to it over the real bridge.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace corvane::shell::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A probe process starts and answers within seconds, a slow machine given.
inline bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  return test_support::wait_for(pred, timeout);
}

using test_support::TempDir;

// A child process with its standard output on a pipe and its standard error
// in a file (shown when a test fails).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& cwd,
        const fs::path& stderr_file)
      : stderr_file_(stderr_file) {
    int out[2];
    // Both ends close on exec, so the new program keeps just the copy made on descriptor 1, and
    // the ends do not leak into other children.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Starts from this process's environment, then applies `env` on top. The value "<unset>"
    // removes a variable, which an empty value would not do.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      // Splits at the first '=', so a value may contain more of them: "A=b=c" gives A and "b=c".
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v == "<unset>") {
        merged.erase(k);
      } else {
        merged[k] = v;
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // Pointers are taken once the vector is complete; a later push_back could move the strings and
    // leave them dangling. The same goes for `args`, and both lists must end in a null pointer.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn wants pointers to non-const characters, which `argv` cannot give.
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Appending keeps what an earlier child wrote to the same file. The actions run in order, so a
    // relative name is opened before the change of directory below and means the same file as in
    // `stderr_text`.
    posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // There is no search of PATH here, so the first argument must be a path to the program.
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The write end was closed just above. If this process kept it open, the pipe would never
    // report its end after the child had gone.
    out_ = out[0];
    // posix_spawn returns the error number, and the pid is not meaningful then.
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~Child() {
    // A child already collected is left alone, since its pid may belong to another process by now.
    // Otherwise it gets five seconds to end by itself before it is killed, and the second wait
    // collects it so that no zombie stays.
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(5s)) {
        ::kill(pid_, SIGKILL);
        wait_exit(5s);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output, or nullopt after the time-out or at its end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 20s) {
    // One deadline covers the whole call, however many pieces the line arrives in.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Buffered lines are served first, so they come out even after the pipe has closed. If one
      // read brings "READY\nURI", this returns "READY" and keeps "URI" for the next call.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A time-out or an interrupting signal leads back to the top, where the time left is worked
      // out again and ends the loop if it is used up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        // Marks the end, so later calls return at once. A last line without a newline is still
        // handed out, one time, before that.
        out_ = -1;
        if (!buffer_.empty()) {
          lines_.push_back(buffer_);
          std::string rest;
          rest.swap(buffer_);
          return rest;
        }
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Every line of standard output until it closes.
  std::vector<std::string> all_lines(std::chrono::milliseconds timeout = 20s) {
    // The time-out holds for each line, not for the whole output, and running into it ends the
    // loop as well. The result includes lines that `read_line` returned earlier.
    while (read_line(timeout)) {
    }
    return lines_;
  }

  bool wait_exit(std::chrono::milliseconds timeout) {
    // A child can be collected just once, so the stored status answers from then on.
    if (exit_status_) return true;
    return test_support::wait_for(
        [&] {
          int status = 0;
          // WNOHANG makes this return 0 while the child runs. An error also counts as not finished
          // and ends in the time-out.
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          exit_status_ = status;
          return true;
        },
        timeout);
  }
  bool running() {
    if (exit_status_) return false;
    int status = 0;
    // Finding the child finished also collects it, so the status is kept for `exit_code` and
    // `wait_exit`.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      return false;
    }
    return true;
  }
  // The exit code, or 128 + the signal.
  int exit_code() const {
    // Stays -1 until `wait_exit` or `running` has seen the end. A child ended by SIGTERM, signal
    // 15, gives 143.
    if (!exit_status_) return -1;
    return WIFEXITED(*exit_status_) ? WEXITSTATUS(*exit_status_) : 128 + WTERMSIG(*exit_status_);
  }
  std::string stderr_text() const {
    std::ifstream in(stderr_file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  // What `read_line` has returned so far, kept for `all_lines`.
  std::vector<std::string> lines_;
  // The raw status from waitpid, not the exit code; empty while the end has not been seen.
  std::optional<int> exit_status_;
  fs::path stderr_file_;
};

struct UiAddress {
  std::uint16_t port = 0;
  std::string token;
};

// Takes one exact shape and returns nullopt for the rest.
inline std::optional<UiAddress> parse_ui_url(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return std::nullopt;
  const auto rest = url.substr(prefix.size());
  const auto slash = rest.find("/?token=");
  // `slash` is also the number of port characters; at most five keeps stoi below within range. The
  // 8 added further on is the length of "/?token=", so with port 4321 the token starts at index
  // 12.
  if (slash == std::string::npos || slash == 0 || slash > 5) return std::nullopt;
  const std::string port = rest.substr(0, slash), token = rest.substr(slash + 8);
  if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // The size is checked to the end of the text, so a further query parameter after the token makes
  // the address fail.
  if (token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return UiAddress{static_cast<std::uint16_t>(std::stoi(port)), token};
}

struct CallResult {
  bool ok = false;
  json value;  // the value, or the error
};

// One bridge connection, as a page of window `label` would open it.
class Bridge {
 public:
  Bridge(const UiAddress& ui, const std::string& label = "main") : ws_(io_) {
    namespace http = boost::beast::http;
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), ui.port);
    boost::beast::get_lowest_layer(ws_).connect(ep);
    const std::string host = "127.0.0.1:" + std::to_string(ui.port);
    // Must be set before the handshake, which calls it to add the cookie and origin to the upgrade
    // request.
    ws_.set_option(boost::beast::websocket::stream_base::decorator([&](boost::beast::websocket::request_type& req) {
      req.set(http::field::cookie, "corvane_ui=" + ui.token);
      req.set(http::field::origin, "http://" + host);
    }));
    // A refused connection or upgrade throws, so a constructed `Bridge` is an open one.
    ws_.handshake(host, "/bridge?window=" + label);
  }

  CallResult call(const std::string& cmd, const json& args = json::object(), std::chrono::milliseconds timeout = 10s) {
    // Ids count from 1 and tie an answer to its call.
    const std::int64_t id = ++next_id_;
    ws_.text(true);
    ws_.write(boost::asio::buffer(json{{"type", "call"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    for (;;) {
      // The time-out restarts with each frame, so a steady flow of events can stretch the call
      // beyond it.
      auto frame = read_frame(timeout);
      if (!frame) throw std::runtime_error("no answer to " + cmd);
      if ((*frame)["type"] == "event") {
        // Kept in order of arrival; dropping it would lose an event raised by the very command
        // being awaited.
        events_.push_back(*frame);
        continue;
      }
      // Results for another id are skipped.
      if ((*frame)["type"] == "result" && (*frame)["id"] == id) {
        const bool ok = (*frame)["ok"].get<bool>();
        return {ok, ok ? (*frame)["value"] : (*frame)["error"]};
      }
    }
  }

  json value(const std::string& cmd, const json& args = json::object()) {
    auto r = call(cmd, args);
    if (!r.ok) throw std::runtime_error(cmd + " failed: " + r.value.dump());
    return r.value;
  }

  void listen(const std::string& event) {
    // Returns after the answer has come, so the request has been handled before the test goes on.
    auto r = call("plugin:event|listen", {{"event", event}});
    if (!r.ok) throw std::runtime_error("listen failed");
  }

  // The next event frame, waiting up to `timeout`.
  std::optional<json> next_event(std::chrono::milliseconds timeout = 5s) {
    // Events set aside during calls come first, as they are older than what is still on the
    // connection.
    if (!events_.empty()) {
      json e = events_.front();
      events_.pop_front();
      return e;
    }
    for (;;) {
      auto frame = read_frame(timeout);
      if (!frame) return std::nullopt;
      if ((*frame)["type"] == "event") return frame;
    }
  }

  // True when the server closed the connection within `timeout`.
  bool closed_within(std::chrono::milliseconds timeout) {
    for (;;) {
      try {
        // Frames that arrive while waiting for the close are discarded, events included, and each
        // one restarts the time-out.
        auto frame = read_frame(timeout);
        if (!frame) return false;
      } catch (const boost::system::system_error&) {
        return true;
      }
    }
  }

 private:
  std::optional<json> read_frame(std::chrono::milliseconds timeout) {
    boost::beast::flat_buffer buffer;
    bool done = false;
    boost::system::error_code result;
    ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
      done = true;
      result = ec;
    });
    // An io_context that ran out of work stays stopped, so without the restart the second read
    // would not run at all.
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      // The pending read refers to locals of this function. It is cancelled and the loop run until
      // its handler has been called, or it would write to them after the return.
      boost::beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    // Errors, an orderly close among them, are thrown, so nullopt means a time-out and nothing
    // else. `closed_within` relies on this.
    if (result) throw boost::system::system_error(result);
    return json::parse(boost::beast::buffers_to_string(buffer.data()));
  }

  // Declared before the stream that uses it, so that it is built first and destroyed last.
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::int64_t next_id_ = 0;
  std::deque<json> events_;
};

// A free TCP port on 127.0.0.1 (free when asked; good enough for a test).
inline std::uint16_t free_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose; the acceptor gives the port up again on return.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The dialog answers a tray check needs: the files picked for its first
// choice, a dismissed chooser, the files of its last choice.
inline void write_tray_dialog_answers(const fs::path& queue) {
  std::ofstream(queue) << R"(["/srv/a b.txt","/srv/c.bin"])"
                       << "\nnull\n"
                       << R"(["/srv/d.txt"])"
                       << "\n";
}

// Drives the tray of a probe whose dialogs answer from
// write_tray_dialog_answers: the devices' submenu follows the devices and
// the texts handed over, is rebuilt only when the list changes, and a device
// chosen hands back the files picked for it. `log` reads the probe's log.
inline void check_tray_devices(Bridge& b, const std::function<json()>& log) {
  using Devices = std::vector<std::pair<std::string, std::string>>;
  const json en = {{"show", "Show window"},     {"quit", "Quit"},
                   {"tooltip", "CorVane"},      {"sendTo", "Send to device"},
                   {"noDevices", "No devices"}, {"chooseFiles", "Choose files to send"}};
  const json zh = {{"show", "显示窗口"},     {"quit", "退出程序"},      {"tooltip", "澈舟文件传输"},
                   {"sendTo", "发送到设备"}, {"noDevices", "暂无设备"}, {"chooseFiles", "选择要发送的文件"}};
  // Builds the menu expected for a state. Without devices the submenu has one disabled entry in
  // their place.
  auto menu = [](const json& texts, const Devices& devices) {
    json sub = json::array();
    for (const auto& [id, name] : devices)
      sub.push_back({{"name", "tray-device:" + id}, {"label", name}, {"enabled", true}});
    if (devices.empty())
      sub.push_back({{"name", "tray-no-devices"}, {"label", texts["noDevices"]}, {"enabled", false}});
    return json::array({{{"name", "tray-show"}, {"label", texts["show"]}, {"enabled", true}},
                        {{"name", "tray-send-to"}, {"label", texts["sendTo"]}, {"enabled", true}, {"items", sub}},
                        {{"name", "tray-quit"}, {"label", texts["quit"]}, {"enabled", true}}});
  };
  auto devices_arg = [](const Devices& devices) {
    json list = json::array();
    for (const auto& [id, name] : devices) list.push_back({{"id", id}, {"name", name}});
    return json{{"devices", list}};
  };

  b.value("probe_tray", en);
  // `shown` is the whole list expected after the step, which may come from earlier ones: the
  // language switch sends no devices and still expects Beech.
  struct Step {
    std::string what;
    std::optional<Devices> devices;  // else the texts change
    const json* texts;
    Devices shown;
  };
  // Order matters, as each step builds on the state left by the one before. The first sends
  // nothing and checks the menu as `probe_tray` made it.
  const Step steps[] = {
      {"no device yet", std::nullopt, &en, {}},
      {"two devices, in the order given",
       Devices{{"dev-b", "Birch"}, {"dev-a", "Alder"}},
       &en,
       {{"dev-b", "Birch"}, {"dev-a", "Alder"}}},
      {"one renamed", Devices{{"dev-b", "Beech"}, {"dev-a", "Alder"}}, &en, {{"dev-b", "Beech"}, {"dev-a", "Alder"}}},
      {"one gone", Devices{{"dev-b", "Beech"}}, &en, {{"dev-b", "Beech"}}},
      {"the language switched", std::nullopt, &zh, {{"dev-b", "Beech"}}},
      {"all gone", Devices{}, &zh, {}},
      {"one back", Devices{{"dev-b", "Beech"}}, &zh, {{"dev-b", "Beech"}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.devices) {
      b.value("probe_tray_devices", devices_arg(*step.devices));
    } else if (step.texts != &en) {
      b.value("probe_tray_texts", *step.texts);
    }
    const json want = menu(*step.texts, step.shown);
    // Polled, because the menu may catch up after the call has returned.
    EXPECT_TRUE(wait_for([&] { return b.value("plugin:test|tray_state")["items"] == want; }))
        << b.value("plugin:test|tray_state")["items"].dump() << "\nwanted " << want.dump();
  }

  // The same list again, as after an announcement that changed no name.
  const json builds = b.value("plugin:test|tray_state")["menuBuilds"];
  b.value("probe_tray_devices", devices_arg({{"dev-b", "Beech"}}));
  // The menu is built on the main thread in the order of the calls, before
  // the state is read there.
  b.value("probe_tray_texts", zh);
  // The texts sent again count for the one extra build. Had the unchanged list caused one too, the
  // difference would be 2.
  EXPECT_EQ(b.value("plugin:test|tray_state")["menuBuilds"], builds.get<int>() + 1);

  // Chosen three times: files picked, the chooser dismissed, a file picked.
  EXPECT_FALSE(b.call("plugin:test|tray_action", {{"item", "tray-device:dev-gone"}}).ok);
  for (int i = 0; i < 3; ++i) b.value("plugin:test|tray_action", {{"item", "tray-device:dev-b"}});
  auto sends = [&] {
    std::vector<std::string> out;
    for (const auto& e : log()) {
      if (e.get<std::string>().starts_with("tray-send:")) out.push_back(e.get<std::string>());
    }
    return out;
  };
  // Three choices use up the three dialog answers, but the null in the middle hands over nothing,
  // so two entries remain, with the files of one choice joined by '|'.
  const std::vector<std::string> want_sends = {"tray-send:dev-b:/srv/a b.txt|/srv/c.bin", "tray-send:dev-b:/srv/d.txt"};
  EXPECT_TRUE(wait_for([&] { return sends() == want_sends; })) << json(sends()).dump();
}

}  // namespace corvane::shell::testing
