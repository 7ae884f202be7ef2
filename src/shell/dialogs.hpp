#pragma once

// The native open, save and message dialogs: what a page asks for, what an
// answer may look like, and the answer queue that stands in for a user.
//
// Arguments (the object itself, or its member "options"):
//   open    {title?, directory?, multiple?, defaultPath?, filters?: [{name, extensions: [..]}]}
//           -> a path, a list of paths when multiple, or null when dismissed
//   save    {title?, defaultPath?, filters?} -> a path or null
//   message {message, title?, kind?: "info"|"warning"|"error",
//            buttons?: "ok"|"okCancel"|"yesNo", okLabel?, cancelLabel?}
//           -> true when the affirmative button was chosen, else false
//
// With CORVANE_DIALOG_QUEUE naming a file, every dialog takes its answer
// from the next non-blank line of that file (one JSON value per line, read
// in order) instead of asking the user; no line left means dismissed.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

enum class DialogKind { open, save, message };
enum class MessageLevel { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  DialogKind kind = DialogKind::open;
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::string message;
  MessageLevel level = MessageLevel::info;
  MessageButtons buttons = MessageButtons::ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

std::expected<DialogRequest, std::string> parse_dialog_request(DialogKind kind, const nlohmann::json& args);

// The answer of a dismissed dialog: null, or false for a message.
nlohmann::json dismissed_answer(const DialogRequest& request);

// An answer of the right shape for the request, or why it is not one.
std::expected<nlohmann::json, std::string> check_dialog_answer(const DialogRequest& request,
                                                               const nlohmann::json& answer);

class DialogQueue {
 public:
  explicit DialogQueue(std::filesystem::path file) : file_(std::move(file)) {}

  // The next answer checked against the request; nullopt when no line is
  // left (the file may grow later). A bad line is used up and reported.
  std::optional<std::expected<nlohmann::json, std::string>> next(const DialogRequest& request);

 private:
  std::mutex mutex_;
  std::filesystem::path file_;
  std::size_t consumed_ = 0;
};

}  // namespace corvane::shell
