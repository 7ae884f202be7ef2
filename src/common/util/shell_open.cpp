#include "common/util/shell_open.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "common/util/percent.hpp"
#include "common/util/spawn.hpp"

namespace corvane::util {

namespace fs = std::filesystem;

namespace {

// Seconds gdbus waits for the file manager to answer.
constexpr std::string_view kDbusTimeoutSeconds = "10";

// A leading "-" would read as an option to the opener.
std::string as_operand(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

struct OpenOutcome {
  std::string program;
  std::expected<int, std::error_code> status;
  bool ok() const { return status && *status == 0; }
};

OpenOutcome run_opener(const std::string& target) {
  std::string operand = as_operand(target);
  auto status = run_program({"xdg-open", operand});
  if (!status && status.error() == std::errc::no_such_file_or_directory)
    return {"gio", run_program({"gio", "open", operand})};
  return {"xdg-open", status};
}

// The opener may only end when the program it started ends, so it is waited
// for on a thread of its own.
void detach(bool (*work)(const std::string&), std::string arg, OpenFailed failed) {
  auto run = [work, arg = std::move(arg), failed = std::move(failed)] {
    if (!work(arg) && failed) failed();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // No thread to spare: do the work here rather than drop it.
    run();
  }
}

}  // namespace

std::string file_uri(const fs::path& absolute_path) { return "file://" + percent_encode_path(absolute_path.native()); }

namespace detail {

bool open_with_shell_now(const std::string& path) {
  OpenOutcome r = run_opener(path);
  if (r.ok()) return true;
  std::string why = r.status ? r.program + " 返回 " + std::to_string(*r.status)
                             : "无法启动 " + r.program + "（" + r.status.error().message() + "）";
  std::string line = "无法打开文件 " + path + "：" + why + "\n";
  std::fputs(line.c_str(), stderr);
  return false;
}

bool reveal_in_explorer_now(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return run_opener(path).ok();
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  // The URI is percent-encoded, so it holds no quote that could end the
  // GVariant string literal early.
  std::string items = "['" + file_uri(absolute) + "']";
  auto shown = run_program({"gdbus", "call", "--session", "--timeout", std::string(kDbusTimeoutSeconds), "--dest",
                            "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                            "--method", "org.freedesktop.FileManager1.ShowItems", items, "''"});
  if (shown && *shown == 0) return true;
  fs::path parent = absolute.parent_path();
  return run_opener(parent.empty() ? std::string(".") : parent.string()).ok();
}

}  // namespace detail

void open_with_shell(std::string_view path, OpenFailed failed) {
  detach(&detail::open_with_shell_now, std::string(path), std::move(failed));
}

void reveal_in_explorer(std::string_view path, OpenFailed failed) {
  detach(&detail::reveal_in_explorer_now, std::string(path), std::move(failed));
}

}  // namespace corvane::util
