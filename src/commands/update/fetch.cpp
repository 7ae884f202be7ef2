/*
 * Fetches an update over HTTP in two separate steps: a small manifest collected in memory and
 * judged by the update rules, and an installer passed piece by piece to the caller's sink. Both
 * open a streamed GET, check the status, then read until a zero-length read marks the end, testing
 * an overall deadline before each read. Failures come back as translated messages or error
 * outcomes.
 */
#include "commands/update/fetch.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/i18n/translations.hpp"
#include "net/client/peer_client.hpp"
#include "net/client/streamed_get.hpp"

namespace corvane::update {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Longest silence inside a download before it counts as cut.
constexpr std::chrono::seconds kDownloadIdle{15};
constexpr std::size_t kPieceBytes = 64 * 1024;

// Gives a length only when the whole header value is a decimal number that fits 64 bits. "1024"
// gives 1024; "1024x", an empty value and an overflowing one count as no length, just like a
// missing header.
std::optional<std::uint64_t> content_length(const net::StreamedResponse& response) {
  const auto text = response.header("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc{} || p != text->data() + text->size()) return std::nullopt;
  return n;
}

}  // namespace

asio::awaitable<FetchOutcome> fetch_manifest(UpdateSource source, UpdateRules rules,
                                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Each phase may use the full time-out by itself; the deadline, counted from before the connect,
  // is what joins them in the read loop.
  net::StreamedGetLimits limits{.connect = timeout, .head = timeout, .idle = timeout};
  // Awaited alone: g++ 12 breaks a co_await inside a larger expression.
  auto request = net::streamed_get(source.host, source.port, "/api/share/" + std::string(kManifestName), {}, limits);
  auto opened = co_await std::move(request);
  if (!opened)
    co_return error_outcome(
        i18n::translate_with_params("backend.updater.readManifestFailed", {{"err", opened.error().describe()}}));
  // `opened` owns the response, so it has to stay in scope for as long as this reference is read.
  net::StreamedResponse& response = **opened;
  ManifestAnswer answer{response.status(), net::http_status_text(response.status()), {}};
  // The body is left unread here, and judge_manifest decides from the status with an empty body.
  if (answer.status == 404 || answer.status < 200 || answer.status > 299)
    co_return judge_manifest(answer, source, rules);
  std::array<char, 8192> buf{};
  for (;;) {
    if (Clock::now() > deadline)
      co_return error_outcome(
          i18n::translate_with_params("backend.updater.parseManifestFailed", {{"err", "timed out"}}));
    const std::span<char> room(buf.data(), buf.size());
    auto got = co_await response.read_some(room);
    if (!got)
      co_return error_outcome(
          i18n::translate_with_params("backend.updater.parseManifestFailed", {{"err", got.error().message()}}));
    if (*got == 0) break;
    answer.body.append(buf.data(), *got);
    // One byte past the cap is enough to refuse it.
    if (answer.body.size() > kMaxManifestBytes) break;
  }
  co_return judge_manifest(answer, source, rules);
}

asio::awaitable<std::expected<void, std::string>> download_installer(InstallerTarget target, DownloadSink sink,
                                                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto failed = [](std::string err) {
    return std::unexpected(i18n::translate_with_params("backend.updater.updateDownloadFailed", {{"err", err}}));
  };
  // The caller's time-out can tighten these limits but not loosen them: with the default ten
  // minutes they are 8, 15 and 15 seconds, with a time-out of 5 seconds all three are 5.
  net::StreamedGetLimits limits{.connect = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(8)),
                                .head = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(15)),
                                .idle = std::min<std::chrono::milliseconds>(timeout, kDownloadIdle)};
  auto request = net::streamed_get(target.host, target.port, target.target, {}, limits);
  auto opened = co_await std::move(request);
  if (!opened) co_return failed(opened.error().describe());
  net::StreamedResponse& response = **opened;
  if (response.status() < 200 || response.status() > 299)
    co_return std::unexpected(i18n::translate_with_params("backend.updater.updateDownloadFailedHttp",
                                                          {{"status", net::http_status_text(response.status())}}));
  const auto announced = content_length(response);
  // Refuses an oversized build before any of its body is read. Without a usable length this test
  // is skipped, and the size limit rests with the sink; install_update gives its replacement file
  // the same maximum.
  if (announced && *announced > kMaxInstallerBytes)
    co_return std::unexpected(i18n::translate("backend.updater.installerTooLarge"));
  // Zero stands for an unknown total in progress calls. The completeness check after the loop uses
  // `announced` instead, so that a missing length is not taken for an empty body.
  const std::uint64_t total = announced.value_or(0);
  std::uint64_t transferred = 0;
  std::vector<char> buf(kPieceBytes);
  for (;;) {
    if (Clock::now() > deadline) co_return failed("timed out");
    const std::span<char> room(buf.data(), buf.size());
    auto got = co_await response.read_some(room);
    if (!got)
      co_return std::unexpected(
          i18n::translate_with_params("backend.commands.downloadInterrupted", {{"err", got.error().message()}}));
    if (*got == 0) break;
    // The piece points into `buf`, which the next read overwrites, so the sink must use or copy it
    // before returning. Its error is passed on unchanged, and bytes count as transferred only once
    // it has taken them.
    auto taken = sink.sink(std::string_view(buf.data(), *got));
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    transferred += *got;
    if (sink.progress) sink.progress(transferred, total);
  }
  // A body shorter than announced is a cut download, whatever its digest.
  if (announced && transferred != *announced)
    co_return std::unexpected(
        i18n::translate_with_params("backend.commands.downloadInterrupted", {{"err", "incomplete body"}}));
  co_return std::expected<void, std::string>{};
}

}  // namespace corvane::update
