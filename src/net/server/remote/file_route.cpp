/*
 * Answers one file request in a fixed order: read the query, look up the token, resolve the path
 * under the session's roots, open and recheck the descriptor, then hang a body on the response.
 * The body is pulled later, either as buffers through read or as stretches through next_stretch
 * followed by stretch_sent, and both ways move the same offset and remaining count. A tracked body
 * adds a control object shared with the app state, whose flags are read before each piece and
 * whose outcome is reported once.
 */
#include "net/server/remote/file_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>

#include "common/i18n/translations.hpp"
#include "common/util/char_filters.hpp"
#include "common/util/percent.hpp"
#include "common/util/text.hpp"
#include "common/util/unique_fd.hpp"
#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/remote_access/activity.hpp"
#include "core/remote_access/shared_roots.hpp"
#include "core/state/app_state.hpp"

namespace corvane::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using remote_access::PathCheck;
using ReadResult = std::expected<std::size_t, boost::system::error_code>;
using StretchResult = std::expected<runtime::FileStretch, boost::system::error_code>;

namespace {

boost::system::error_code sys_error(int code) { return {code, boost::system::system_category()}; }

// Reads [offset, offset + length) of an open file, never more, or hands it
// out in stretches the connection sends itself, and stops with an error
// once the session that allowed it is gone.
class FileBody : public ByteSource {
 public:
  FileBody(util::UniqueFd fd, std::uint64_t offset, std::uint64_t length, std::shared_ptr<AppState> state,
           std::string token)
      : fd_(std::move(fd)),
        offset_(offset),
        left_(length),
        length_(length),
        state_(std::move(state)),
        token_(std::move(token)) {}

  // The length fixed at construction. It stays the same while left_ shrinks, so it can be
  // announced at any point of the transfer.
  std::uint64_t size() const override { return length_; }
  bool sends_from_file() const override { return true; }

  asio::awaitable<ReadResult> read(std::span<char> buf) override { co_return read_now(buf); }

  asio::awaitable<StretchResult> next_stretch(std::uint64_t most) override { co_return stretch_now(most); }

  void stretch_sent(std::uint64_t /*asked*/, std::uint64_t sent) override { advance(sent); }

 protected:
  // Shared by both read overrides, so the tracked body can inspect the result before passing it
  // on. The session is looked up again for each piece, so one that ends mid-transfer costs at most
  // the piece already read.
  ReadResult read_now(std::span<char> buf) {
    if (left_ == 0) return std::size_t{0};
    if (!session_lives()) return std::unexpected(sys_error(ECANCELED));
    // Bounded by what is left, the caller's buffer and the piece size: with 300 KiB left and a 256
    // KiB buffer, the reads are 256 KiB and then 44 KiB.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({left_, buf.size(), kFileBodyPiece}));
    ssize_t got;
    do {
      // The offset is passed explicitly, so offset_ alone says where the body stands and a call
      // interrupted by a signal repeats at the same place.
      got = ::pread(fd_.get(), buf.data(), want, static_cast<off_t>(offset_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(sys_error(errno));
    // At end of file got is 0 and nothing moves: the caller then sees 0 bytes while left_ is still
    // above zero, which is how a shrunken file shows.
    advance(static_cast<std::uint64_t>(got));
    return static_cast<std::size_t>(got);
  }

  // Only describes the next stretch and moves nothing. The position changes in stretch_sent, by
  // what really went out, so a stretch sent in part is continued from the right byte.
  StretchResult stretch_now(std::uint64_t most) {
    if (left_ == 0) return runtime::FileStretch{.fd = fd_.get(), .offset = offset_, .length = 0};
    if (!session_lives()) return std::unexpected(sys_error(ECANCELED));
    return runtime::FileStretch{.fd = fd_.get(), .offset = offset_, .length = std::min(left_, most)};
  }

  void advance(std::uint64_t n) {
    // Clamped because left_ is unsigned: subtracting more than is left would wrap to a huge
    // remaining count.
    n = std::min(n, left_);
    offset_ += n;
    left_ -= n;
  }

  std::uint64_t left() const { return left_; }

 private:
  // Disconnect and revoke end previews and downloads of that session too.
  bool session_lives() const { return state_->remote.lookup_access_token(token_).has_value(); }

  // Owned here; a FileStretch carries only the descriptor number, so the body must stay alive
  // until the stretch has been sent.
  util::UniqueFd fd_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::uint64_t length_;
  std::shared_ptr<AppState> state_;
  std::string token_;
};

// A download the owner sees and controls: pause stops the bytes, cancel
// ends the body short, and whatever ends it removes its own table entry.
class TrackedBody final : public FileBody {
 public:
  // The base gets a copy of state and this class moves the original afterwards; moving it into the
  // base call would leave the member below null.
  TrackedBody(util::UniqueFd fd, std::uint64_t size, std::shared_ptr<AppState> state, std::string token, AppHandle& app,
              std::shared_ptr<SharedDownloadControl> control)
      : FileBody(std::move(fd), 0, size, state, std::move(token)),
        app_(app),
        state_(std::move(state)),
        control_(std::move(control)) {}

  // Covers a body destroyed before end() ran. After end() the entry is gone and the outcome
  // reported, so there is nothing to do.
  ~TrackedBody() override {
    if (finished_) return;
    // Dropped before an ending: the visitor left, or the answer failed.
    state_->remote.remove_shared_download(control_->info.id, control_.get());
    // Cancel is tested first, so a cancelled download is reported as such even if every byte was
    // counted. Otherwise the count decides: 700 of 1000 bytes is failed, 1000 of 1000 is done.
    // Only done adds an activity record here.
    if (control_->cancelled.load()) {
      remote_access::emit_shared_download(app_, *control_, "canceled");
    } else if (control_->received.load() >= control_->info.total) {
      remote_access::emit_shared_download(app_, *control_, "done");
      activity("download-done", "backend.server.downloadCompletedNamed");
    } else {
      remote_access::emit_shared_download(app_, *control_, "failed");
    }
  }

  asio::awaitable<ReadResult> read(std::span<char> buf) override {
    const bool go_on = co_await may_go_on();
    if (!go_on) co_return std::size_t{0};
    // Pausing and cancelling were settled just above, and left() is above zero at this point, so a
    // result of 0 for a non-empty buffer means the file ended early.
    auto got = read_now(buf);
    if (!got) {
      failed(got.error());
      co_return got;
    }
    if (*got == 0) {
      // The file shrank: the visitor gets less than announced, so it failed.
      end("failed", "download-done", "backend.server.downloadInterruptedNamed");
      co_return got;
    }
    counted(*got);
    co_return got;
  }

  asio::awaitable<StretchResult> next_stretch(std::uint64_t most) override {
    const bool go_on = co_await may_go_on();
    // An empty stretch tells the sender there is no more; the outcome was already reported inside
    // may_go_on.
    if (!go_on) co_return runtime::FileStretch{};
    auto stretch = stretch_now(most);
    if (!stretch) failed(stretch.error());
    co_return stretch;
  }

  void stretch_sent(std::uint64_t asked, std::uint64_t sent) override {
    advance(sent);
    // Must follow advance: counted checks left() to see whether these were the last bytes.
    if (sent > 0) counted(sent);
    // The file shrank while it was sent.
    if (sent < asked) end("failed", "download-done", "backend.server.downloadInterruptedNamed");
  }

 private:
  // Waits while paused; false once the download has ended (cancelled, or
  // all of it counted), and then nothing more is read.
  asio::awaitable<bool> may_go_on() {
    // Makes one pause give one "paused" event, however many polls it lasts.
    bool reported = false;
    for (;;) {
      // Looked at before the paused flag on every round, so a paused download can still be
      // cancelled and notices it within one poll interval.
      if (control_->cancelled.load()) {
        end("canceled", "ended", "backend.commands.downloadCancelledTrace");
        co_return false;
      }
      if (!control_->paused.load()) break;
      if (!reported) {
        remote_access::emit_shared_download(app_, *control_, "paused");
        reported = true;
      }
      // Waiting on a timer suspends only this coroutine; the thread goes on serving other
      // connections.
      asio::steady_timer timer(co_await asio::this_coro::executor, kPausedPoll);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Reached with nothing left for an empty file, which never passes through counted and so is
    // completed here.
    if (left() == 0) {
      end("done", "download-done", "backend.server.downloadCompletedNamed");
      co_return false;
    }
    co_return true;
  }

  void failed(const boost::system::error_code& ec) {
    // ECANCELED is the code the session check produces, so a revoked or disconnected session is
    // reported as canceled, and any other read error as failed.
    if (ec.value() == ECANCELED) {
      end("canceled", "ended", "backend.commands.downloadCancelledTrace");
    } else {
      end("failed", "download-done", "backend.server.downloadInterruptedNamed");
    }
  }

  void counted(std::uint64_t n) {
    control_->received.fetch_add(n);
    const auto now = std::chrono::steady_clock::now();
    // Events are limited by time, not by bytes. The count is always updated, so a skipped event
    // loses nothing: the next one carries the full total.
    if (now - last_progress_ >= kProgressInterval) {
      remote_access::emit_shared_download(app_, *control_, "downloading");
      last_progress_ = now;
    }
    // Completion is reported with the last bytes, without waiting for a further read that the
    // connection may never make.
    if (left() == 0) end("done", "download-done", "backend.server.downloadCompletedNamed");
  }

  void activity(std::string kind, std::string_view key) {
    remote_access::record_activity(app_, *state_, control_->info.peer_id, control_->info.peer_name, std::move(kind),
                                   i18n::translate_with_params(key, {{"name", control_->info.file_name}}));
  }

  void end(std::string_view status, std::string kind, std::string_view key) {
    // The first outcome wins. Several paths can arrive here for one download, and later calls,
    // like the destructor, find the flag set and stay silent.
    if (finished_) return;
    finished_ = true;
    // The pointer goes with the id because ids can come from the client, so an id alone need not
    // identify this download.
    state_->remote.remove_shared_download(control_->info.id, control_.get());
    remote_access::emit_shared_download(app_, *control_, status);
    activity(std::move(kind), key);
  }

  AppHandle& app_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<SharedDownloadControl> control_;
  bool finished_ = false;
  // Starts at construction, since the handler has just sent a "downloading" event; the first
  // progress event comes one interval later at the earliest.
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
};

bool flag(const std::optional<std::uint8_t>& f) { return f && *f == 1; }

// Digits, optionally after one "+"; none on overflow or anything else.
std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

PeerResponse refusal(http::status status, std::string_view key) { return text_response(status, i18n::translate(key)); }

// Opens without blocking on a FIFO or device, keeps only regular files, and
// checks where the descriptor really leads: a link swapped in after the
// path check cannot take the read out of the roots.
std::expected<util::UniqueFd, http::status> open_checked(const fs::path& path, const std::vector<fs::path>& roots,
                                                         struct stat& st) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(errno == ENOENT ? http::status::not_found : http::status::internal_server_error);
  // Asks the descriptor, not the path, so type and size belong to the very file that will be read.
  // The caller takes the body length from st.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(http::status::not_found);
  std::error_code ec;
  // Linux exposes each open descriptor as a link to its actual file, so this yields the resolved
  // location after all symlinks were followed.
  const auto real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
  if (ec || !remote_access::within_any_root(roots, real)) return std::unexpected(http::status::forbidden);
  return fd;
}

}  // namespace

std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> value, std::uint64_t size) {
  // An empty file has no last byte: size - 1 below would wrap, so it never gets a range.
  if (!value || size == 0 || value->empty()) return std::nullopt;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return std::nullopt;
  }
  constexpr std::string_view kPrefix = "bytes=";
  if (value->size() <= 5 || !value->starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = value->substr(kPrefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = rest.substr(0, dash);
  const std::string_view b = rest.substr(dash + 1);
  // For a size of 1000, "500-" gives 500 to 999 and "900-5000" is cut to 900 to 999, while a start
  // of 1000 gives no range. A list such as "0-9,20-29" fails on the comma in its second number.
  if (!a.empty()) {
    const auto start = read_unsigned(a);
    if (!start || *start >= size) return std::nullopt;
    std::uint64_t end = size - 1;
    if (!b.empty()) {
      const auto e = read_unsigned(b);
      if (!e) return std::nullopt;
      end = std::min(*e, size - 1);
    }
    if (end < *start) return std::nullopt;
    return ByteRange{*start, end};
  }
  const auto n = read_unsigned(b);
  if (b.empty() || !n || *n == 0) return std::nullopt;
  // The suffix form counts from the end: for a size of 1000, "-200" gives 800 to 999, and "-5000"
  // covers the whole file instead of wrapping below zero.
  return ByteRange{*n < size ? size - *n : 0, size - 1};
}

std::string content_type_for_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".png" has no type while "a.PNG" is
  // matched as png.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return "application/octet-stream";
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"}, {"png", "image/png"},       {"gif", "image/gif"},
      {"webp", "image/webp"},      {"avif", "image/avif"}, {"bmp", "image/bmp"},       {"heic", "image/heic"},
      {"svg", "image/svg+xml"},    {"mp4", "video/mp4"},   {"m4v", "video/mp4"},       {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"avi", "video/x-msvideo"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

std::string_view target_query(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

std::expected<SharedPathQuery, PeerResponse> read_shared_path_query(std::string_view target) {
  const auto unreadable = [](const json::Error& e) {
    return std::unexpected(
        text_response(http::status::bad_request, "Failed to deserialize query string: " + e.message));
  };
  const std::string_view raw = target_query(target);
  auto query = read_remote_file_query(raw);
  if (query) return SharedPathQuery{.query = std::move(*query)};
  // Read it again without the path pairs holding a NUL; anything else that
  // is wrong with the query, a bad escape in such a path too, still makes it
  // unreadable.
  std::string rest;
  bool nul = false;
  // Runs while pos is at most the size, and each step goes one past the '&', so the last segment
  // ends the loop. "token=t&path=a%00b&preview=1" leaves "token=t&preview=1".
  for (std::size_t pos = 0; pos <= raw.size();) {
    const auto amp = std::min(raw.find('&', pos), raw.size());
    const std::string_view segment = raw.substr(pos, amp - pos);
    pos = amp + 1;
    const auto eq = segment.find('=');
    // The key is decoded before comparing, so an escaped spelling such as "p%61th" is recognised
    // as path too. Kept segments are copied undecoded, for the second read to decode.
    const auto key = util::percent_decode(segment.substr(0, eq), {.plus_as_space = true});
    if (eq != std::string_view::npos && key && *key == "path") {
      const auto value = util::percent_decode(segment.substr(eq + 1), {.plus_as_space = true});
      if (value && value->find('\0') != std::string::npos) {
        nul = true;
        continue;
      }
    }
    if (!rest.empty()) rest += '&';
    rest += segment;
  }
  if (!nul) return unreadable(query.error());
  auto again = read_remote_file_query(rest);
  if (!again) return unreadable(again.error());
  return SharedPathQuery{.query = std::move(*again), .path_holds_nul = true};
}

asio::awaitable<PeerResponse> serve_shared_file(ServerContext ctx, PeerRequest& req) {
  auto read = read_shared_path_query(req.message.target());
  if (!read) co_return std::move(read.error());
  const RemoteFileQuery* query = &read->query;
  auto& state = *ctx.state;
  const auto found = state.remote.lookup_access_token(query->token);
  if (!found) co_return refusal(http::status::forbidden, "backend.server.authExpired");
  // Comes after the token lookup, so a caller without a valid session gets the same expired answer
  // whatever the path holds.
  if (read->path_holds_nul) co_return refusal(http::status::forbidden, "backend.server.outOfScope");
  const auto& roots = found->session.roots;
  const auto resolved = remote_access::path_within_roots(roots, query->path);
  if (resolved.check == PathCheck::Outside) co_return refusal(http::status::forbidden, "backend.server.outOfScope");
  if (resolved.check == PathCheck::Missing) co_return empty_response(http::status::not_found);

  struct stat st {};
  auto fd = open_checked(resolved.path, roots, st);
  if (!fd) {
    if (fd.error() == http::status::forbidden) co_return refusal(http::status::forbidden, "backend.server.outOfScope");
    co_return empty_response(fd.error());
  }
  // The file as it was opened: a growing file is cut at this length.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string file_name = resolved.path.has_filename() ? util::path_text(resolved.path.filename()) : "file";
  const std::string label = util::sanitize_download_label(file_name);

  PeerResponse res;
  // Preview takes precedence over track and open. It is the only form that honours a Range header,
  // and it leaves no activity record.
  if (flag(query->preview)) {
    res.headers.set(http::field::content_type, content_type_for_extension(resolved.path));
    res.headers.set(http::field::content_disposition, "inline");
    const auto range_header = req.message.find(http::field::range);
    std::optional<std::string_view> range_value;
    if (range_header != req.message.end()) range_value = range_header->value();
    const auto range = parse_byte_range(range_value, size);
    std::uint64_t start = 0;
    std::uint64_t length = size;
    if (range) {
      start = range->start;
      // Both ends are inclusive, hence the one: bytes 800 to 999 are 200 bytes.
      length = range->end - range->start + 1;
      res.status = http::status::partial_content;
      res.headers.set(http::field::content_range, "bytes " + std::to_string(range->start) + "-" +
                                                      std::to_string(range->end) + "/" + std::to_string(size));
    }
    res.headers.set(http::field::accept_ranges, "bytes");
    res.stream = std::make_shared<FileBody>(std::move(*fd), start, length, ctx.state, query->token);
    co_return res;
  }

  res.headers.set(http::field::content_type, "application/octet-stream");
  res.headers.set(http::field::content_disposition, "attachment; filename=\"" + label + "\"");
  if (flag(query->track)) {
    // Trimming only decides whether the id is blank. A blank one is replaced by a fresh UUID; any
    // other is used exactly as sent, spaces included.
    std::string id(util::trim_white_space(query->download_id));
    if (id.empty())
      id = util::new_uuid_v4();
    else
      id = query->download_id;
    auto control = std::make_shared<SharedDownloadControl>();
    control->info = SharedDownloadInfo{.id = id,
                                       .peer_id = found->visitor_id,
                                       .peer_name = found->session.peer_name,
                                       .file_name = file_name,
                                       .total = size};
    // The table and the body share this control, so flags set through the table reach the
    // transfer. It is entered before the first event, so whoever reacts to that event can already
    // find it.
    state.remote.shared_downloads.put(id, control);
    remote_access::emit_shared_download(*ctx.app, *control, "downloading");
    remote_access::record_activity(
        *ctx.app, state, found->visitor_id, found->session.peer_name, "download",
        i18n::translate_with_params("backend.server.downloadedNamed", {{"name", file_name}}));
    res.stream = std::make_shared<TrackedBody>(std::move(*fd), size, ctx.state, query->token, *ctx.app, control);
    co_return res;
  }
  if (flag(query->open)) {
    remote_access::record_activity(*ctx.app, state, found->visitor_id, found->session.peer_name, "open",
                                   i18n::translate_with_params("backend.server.openedNamed", {{"name", file_name}}));
  }
  res.stream = std::make_shared<FileBody>(std::move(*fd), 0, size, ctx.state, query->token);
  co_return res;
}

}  // namespace corvane::server
