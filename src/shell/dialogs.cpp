/*
 * Turns loosely typed JSON options into a DialogRequest and checks that an answer has the shape
 * its request calls for. The small option readers leave their output alone when a key is absent or
 * null, so a default set beforehand survives. DialogQueue::next takes prepared answers from a
 * file, one line per call, and passes them through the same check; its count of used lines carries
 * over between calls under a mutex.
 */
#include "shell/dialogs.hpp"

#include <fstream>
#include <sstream>

namespace corvane::shell {

namespace {

using nlohmann::json;

// A test's answer file is a handful of lines; anything bigger is a mistake.
constexpr std::uintmax_t kMaxQueueFile = 1024 * 1024;
// Enough for any real filter list; more is refused rather than shown.
constexpr std::size_t kMaxFilters = 64;
// Applies to each filter separately, so a full list can hold 64 x 64 = 4096 extensions.
constexpr std::size_t kMaxExtensions = 64;

// Serves error texts only; the final return covers a value outside the enumerators.
std::string_view kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::open:
      return "open";
    case DialogKind::save:
      return "save";
    case DialogKind::message:
      return "message";
  }
  return "?";
}

// Success does not mean the key was there: absent and null both succeed and keep what the caller
// put in `out`. A wrong type fails and also leaves `out` unchanged.
std::expected<void, std::string> read_text(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(std::string("dialog option `") + key + "` must be a string");
  out = it->get<std::string>();
  return {};
}

// Keeps absent apart from empty: {"okLabel": ""} sets an empty text, while a missing or null key
// leaves `out` as it was.
std::expected<void, std::string> read_optional_text(const json& o, const char* key, std::optional<std::string>& out) {
  std::string text;
  auto it = o.find(key);
  // Needed although read_text makes the same test: it reports success for a missing key, which
  // would then be stored as an empty text.
  if (it == o.end() || it->is_null()) return {};
  if (auto r = read_text(o, key, text); !r) return r;
  out = std::move(text);
  return {};
}

// Takes JSON booleans only; 1 or "true" is an error.
std::expected<void, std::string> read_flag(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_boolean()) return std::unexpected(std::string("dialog option `") + key + "` must be true or false");
  out = it->get<bool>();
  return {};
}

// No filters gives an empty list, but one malformed filter rejects the whole request. A filter may
// lack its name; its `extensions` must be present, though the list may be empty.
std::expected<std::vector<FileFilter>, std::string> read_filters(const json& o) {
  std::vector<FileFilter> out;
  auto it = o.find("filters");
  if (it == o.end() || it->is_null()) return out;
  if (!it->is_array() || it->size() > kMaxFilters)
    return std::unexpected("dialog option `filters` must be a short list");
  for (const auto& f : *it) {
    if (!f.is_object()) return std::unexpected("each dialog filter must be an object {name, extensions}");
    FileFilter filter;
    if (auto r = read_text(f, "name", filter.name); !r) return std::unexpected(r.error());
    auto ext = f.find("extensions");
    if (ext == f.end() || !ext->is_array() || ext->size() > kMaxExtensions) {
      return std::unexpected("each dialog filter needs a short list `extensions`");
    }
    for (const auto& e : *ext) {
      if (!e.is_string()) return std::unexpected("dialog filter extensions must be strings");
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

std::expected<DialogRequest, std::string> parse_dialog_request(DialogKind kind, const json& args) {
  if (!args.is_object()) return std::unexpected("dialog arguments must be an object");
  // Options may be nested under "options" or lie directly in the arguments. Once "options" is an
  // object, outer keys are ignored except "message"; if it is anything else, the arguments
  // themselves are used. The contains() test must come first, because operator[] on a const object
  // requires the key to exist.
  const json& o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  DialogRequest req;
  req.kind = kind;
  if (auto r = read_text(o, "title", req.title); !r) return std::unexpected(r.error());
  if (kind == DialogKind::message) {
    // The text may sit beside the options rather than among them.
    const json* msg = o.contains("message") ? &o["message"] : args.contains("message") ? &args["message"] : nullptr;
    // A "message" among the options wins even when its type is wrong: {"options": {"message": 5},
    // "message": "hi"} fails instead of using the outer text.
    if (!msg || !msg->is_string()) return std::unexpected("the message dialog needs a text `message`");
    req.message = msg->get<std::string>();
    // The default stands for an absent or null key; an unknown word is refused rather than
    // replaced by it.
    std::string level = "info";
    if (auto r = read_text(o, "kind", level); !r) return std::unexpected(r.error());
    if (level == "info") {
      req.level = MessageLevel::info;
    } else if (level == "warning") {
      req.level = MessageLevel::warning;
    } else if (level == "error") {
      req.level = MessageLevel::error;
    } else {
      return std::unexpected("dialog option `kind` must be \"info\", \"warning\" or \"error\"");
    }
    std::string buttons = "ok";
    if (auto r = read_text(o, "buttons", buttons); !r) return std::unexpected(r.error());
    if (buttons == "ok") {
      req.buttons = MessageButtons::ok;
    } else if (buttons == "okCancel") {
      req.buttons = MessageButtons::ok_cancel;
    } else if (buttons == "yesNo") {
      req.buttons = MessageButtons::yes_no;
    } else {
      return std::unexpected("dialog option `buttons` must be \"ok\", \"okCancel\" or \"yesNo\"");
    }
    if (auto r = read_optional_text(o, "okLabel", req.ok_label); !r) return std::unexpected(r.error());
    if (auto r = read_optional_text(o, "cancelLabel", req.cancel_label); !r) return std::unexpected(r.error());
    // Leaves before the file options, so a message request with malformed `filters` is still
    // accepted.
    return req;
  }
  // A save request ignores these two keys and keeps the defaults of the request.
  if (kind == DialogKind::open) {
    if (auto r = read_flag(o, "directory", req.directory); !r) return std::unexpected(r.error());
    if (auto r = read_flag(o, "multiple", req.multiple); !r) return std::unexpected(r.error());
  }
  if (auto r = read_optional_text(o, "defaultPath", req.default_path); !r) return std::unexpected(r.error());
  auto filters = read_filters(o);
  if (!filters) return std::unexpected(filters.error());
  req.filters = std::move(*filters);
  return req;
}

// Matches what check_dialog_answer accepts for each kind: false for a message not confirmed, null
// for no path chosen.
json dismissed_answer(const DialogRequest& request) {
  return request.kind == DialogKind::message ? json(false) : json(nullptr);
}

// Answers pass through unchanged except null for a message, which becomes false so that the caller
// gets a boolean.
std::expected<json, std::string> check_dialog_answer(const DialogRequest& request, const json& answer) {
  switch (request.kind) {
    case DialogKind::message:
      if (answer.is_null()) return json(false);
      if (answer.is_boolean()) return answer;
      return std::unexpected("a message dialog answers true or false");
    case DialogKind::save:
      if (answer.is_null() || answer.is_string()) return answer;
      return std::unexpected("a save dialog answers a path or null");
    case DialogKind::open:
      if (answer.is_null()) return answer;
      // The shape follows `multiple`, not the number of paths: a single item must be "/a", and
      // with `multiple` it must be ["/a"].
      if (!request.multiple) {
        if (answer.is_string()) return answer;
        return std::unexpected("an open dialog for one item answers a path or null");
      }
      if (answer.is_array()) {
        // An empty list passes, as there is no element to reject.
        for (const auto& p : answer) {
          if (!p.is_string()) return std::unexpected("an open dialog for several items answers a list of paths");
        }
        return answer;
      }
      return std::unexpected("an open dialog for several items answers a list of paths or null");
  }
  return std::unexpected("unknown dialog");
}

// An empty optional means no answer is waiting; an error inside it means the file is too large or
// the next line is unusable.
std::optional<std::expected<json, std::string>> DialogQueue::next(const DialogRequest& request) {
  // Held for the whole call, so two dialogs at once cannot take the same line.
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec) return std::nullopt;  // no file yet: nothing queued
  if (size > kMaxQueueFile) return std::unexpected("the dialog answer file is larger than 1 MiB");
  // The file is read from the top each time, so lines appended between calls are found, but
  // removing used lines would shift the count.
  std::ifstream in(file_, std::ios::binary);
  std::string line;
  std::size_t seen = 0, line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (seen++ < consumed_) continue;
    // Counted before parsing, so a bad line is used up and the next call moves on to the one after
    // it.
    ++consumed_;
    // With exceptions turned off, a syntax error gives a discarded value, tested below.
    auto value = json::parse(line, nullptr, false);
    const std::string where = "dialog answer on line " + std::to_string(line_no);
    if (value.is_discarded()) return std::unexpected(where + " is not JSON");
    auto checked = check_dialog_answer(request, value);
    if (!checked) {
      return std::unexpected(where + " does not fit the " + std::string(kind_name(request.kind)) +
                             " dialog: " + checked.error());
    }
    return checked;
  }
  return std::nullopt;
}

}  // namespace corvane::shell
