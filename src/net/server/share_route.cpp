/*
 * Answers a share download by turning a requested name into an open regular file and handing it to
 * the response as a stream. The share folder is searched first; the program folder is a fallback,
 * consulted only for the manifest and the file it names. Names are checked before a path is built
 * from them, and type and size are taken from the open descriptor, so the length promised belongs
 * to the file that is read.
 */
#include "net/server/share_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/util/char_filters.hpp"
#include "common/util/file_names.hpp"
#include "common/util/text.hpp"
#include "common/util/unique_fd.hpp"
#include "core/state/app_state.hpp"

namespace corvane::server {

namespace fs = std::filesystem;

namespace {

// A real manifest is a few hundred bytes; a larger file is not read as one.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Streams one open file and owns its descriptor. The size is fixed at opening, so bytes appended
// later are not sent. With size 10 and a 4-byte buffer, reads give 4, 4, 2 and then 0 for the end.
class FileSource final : public ByteSource {
 public:
  FileSource(util::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }

  boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read(std::span<char> buf) override {
    const std::uint64_t left = size_ - offset_;
    if (left == 0) co_return std::size_t{0};
    // The minimum is taken in 64 bits before narrowing, so a large remainder cannot be truncated.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    ssize_t got;
    do {
      got = ::pread(fd_.get(), buf.data(), want, static_cast<off_t>(offset_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) co_return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
    // The file shrank under us: the promised length can no longer be sent.
    if (got == 0) co_return std::unexpected(boost::system::error_code(EIO, boost::system::system_category()));
    offset_ += static_cast<std::uint64_t>(got);
    co_return static_cast<std::size_t>(got);
  }

 private:
  util::UniqueFd fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
};

// Leaves the name unchecked; callers pass a constant or a validated one. An empty descriptor means
// failure, and st is meaningful only on success.
util::UniqueFd open_regular(const fs::path& folder, std::string_view name, struct stat& st) {
  // O_NOFOLLOW: a link inside the folder could point anywhere. O_NONBLOCK:
  // opening a FIFO must not hang the worker.
  const fs::path path = folder / fs::path(std::string(name));
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return {};
  // Asking the descriptor rather than the path rules out a swap between check and use.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

std::optional<std::string> read_small_file(const fs::path& folder, std::string_view name) {
  struct stat st {};
  auto fd = open_regular(folder, name, st);
  // Exactly 1048576 bytes still passes.
  if (!fd || static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // An error or early end keeps what was read; the resize below drops the unfilled tail.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

}  // namespace

std::optional<fs::path> running_program_dir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool is_plain_share_name(std::string_view name) { return util::is_plain_file_name(name); }

std::shared_ptr<ByteSource> open_file_in(const fs::path& folder, std::string_view name) {
  if (!is_plain_share_name(name)) return nullptr;
  struct stat st {};
  auto fd = open_regular(folder, name, st);
  if (!fd) return nullptr;
  return std::make_shared<FileSource>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

bool served_from_program_dir(const fs::path& program_dir, std::string_view name) {
  if (name == kUpdateManifestName) return true;
  const auto text = read_small_file(program_dir, kUpdateManifestName);
  if (!text) return false;
  // With exceptions off, malformed or empty text yields a discarded value, which fails the object
  // test below.
  const auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return false;
  for (const char* key : {"exe_url", "exeUrl"}) {
    const auto it = manifest.find(key);
    if (it != manifest.end() && it->is_string() && it->get_ref<const std::string&>() == name) return true;
  }
  return false;
}

boost::asio::awaitable<PeerResponse> serve_share_file(ServerContext ctx, PeerRequest& req) {
  const std::string& name = req.param;
  if (!is_plain_share_name(name)) co_return empty_response(http::status::bad_request);
  auto file = open_file_in(ctx.state->data_dir / "share", name);
  const auto& program_dir = ctx.hooks->program_dir;
  // A copy in the share folder wins, and the manifest is read only after a miss there.
  if (!file && program_dir && served_from_program_dir(*program_dir, name)) file = open_file_in(*program_dir, name);
  if (!file) co_return empty_response(http::status::not_found);
  PeerResponse res;
  // The suffix test is case-sensitive: "a.JSON" goes out as application/octet-stream.
  res.headers.set(http::field::content_type, name.ends_with(".json") ? "application/json" : "application/octet-stream");
  res.headers.set(http::field::content_disposition, "attachment; filename=\"" + util::sanitize_token(name) + "\"");
  res.stream = std::move(file);
  co_return res;
}

}  // namespace corvane::server
